"""Prepares, for ansible-test sanity --local, the virtual environments of the
sanity tests named on the command line from the Python packages of this machine,
so that ansible-test finds each one ready and installs nothing from the network.

ansible-test keeps a test's environment under
~/.ansible/test/venv/sanity.TEST/PYTHON/HASH, HASH naming the pip commands it
would run, and uses it without running them when its marker.txt is there. Each
environment made here sees the system's packages (the distribution's pylint,
pycodestyle, yamllint, voluptuous...), but those of the import test: it checks
that plugins import nothing outside what a bare environment has, so it sees only
the few packages that ansible-test installs into it (PyYAML, Jinja2 and MarkupSafe).

Run it from the collection's root (ansible_collections/NS/NAME), with HOME set as
for ansible-test.
"""
import importlib
import json
import os
import subprocess
import sys

from ansible_test._internal.commands.sanity import hash_pip_commands
from ansible_test._internal.host_configs import NativePythonConfig
from ansible_test._internal.python_requirements import collect_requirements

# The import test's own two environments (the one named import runs its helper
# scripts), and the modules that its requirements put there.
IMPORT_ENVIRONMENTS = {'import.module': (), 'import.plugin': ('yaml', '_yaml', 'jinja2', 'markupsafe')}


def environment_path(python, name):
    """Where ansible-test looks for the environment of the sanity test NAME."""
    minimize = name in IMPORT_ENVIRONMENTS
    commands = collect_requirements(python=python, controller=True, virtualenv=False, command=None,
                                    ansible=False, cryptography=False, coverage=False,
                                    minimize=minimize, sanity=name)
    label = 'sanity.%s' % name if commands else 'sanity'
    return os.path.join(os.path.expanduser('~/.ansible/test/venv'), label, python.version,
                        hash_pip_commands(commands))


def link_modules(path, modules):
    """Makes only MODULES of the system's packages importable in the environment at PATH."""
    shelf = os.path.join(path, 'system-modules')
    os.makedirs(shelf, exist_ok=True)
    for module in modules:
        try:
            loaded = importlib.import_module(module)
        except ImportError:
            sys.exit('sanity_venvs.py: the Python module %s is not installed' % module)
        # A package is its folder; a module of one file, that file.
        source = loaded.__file__
        if hasattr(loaded, '__path__'):
            source = os.path.dirname(source)
        os.symlink(source, os.path.join(shelf, os.path.basename(source)))
    python = os.path.join(path, 'bin', 'python')
    site = subprocess.check_output([python, '-c', 'import sysconfig; print(sysconfig.get_path("purelib"))'],
                                   text=True).strip()
    with open(os.path.join(site, 'system-modules.pth'), 'w', encoding='utf-8') as pth:
        pth.write(shelf + '\n')


def prepare(python, name):
    """Makes the environment of the sanity test NAME, unless it is there."""
    path = environment_path(python, name)
    if os.path.exists(os.path.join(path, 'marker.txt')):
        return
    command = [python.path, '-m', 'venv', '--without-pip']
    if name not in IMPORT_ENVIRONMENTS:
        command.append('--system-site-packages')
    subprocess.run(command + [path], check=True)
    if name in IMPORT_ENVIRONMENTS:
        link_modules(path, IMPORT_ENVIRONMENTS[name])
    venv_python = os.path.join(path, 'bin', 'python')
    libyaml = subprocess.check_output(
        [venv_python, '-c', 'try:\n import yaml\n print(hasattr(yaml, "CSafeLoader"))\nexcept ImportError:\n print(None)'],
        text=True).strip()
    with open(os.path.join(path, 'meta.yaml.json'), 'w', encoding='utf-8') as meta:
        json.dump({'True': True, 'False': False}.get(libyaml), meta)
    with open(os.path.join(path, 'meta.install.json'), 'w', encoding='utf-8') as meta:
        json.dump([], meta)
    open(os.path.join(path, 'marker.txt'), 'w', encoding='utf-8').close()


def main():
    python = NativePythonConfig(version='%d.%d' % sys.version_info[:2], path=sys.executable)
    for name in sys.argv[1:]:
        prepare(python, name)


if __name__ == '__main__':
    main()
