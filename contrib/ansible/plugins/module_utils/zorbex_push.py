# The archive of the firmware repository (and the program) on the host: the
# module zorbex_discover keeps it in zorbex's working folder under its own name,
# where its checksum tells whether the host has what the control node packed.
# Only a host whose archive differs gets the new one (the action plugin of
# zorbex_discover sends it), which is unpacked there, its package and program
# installed, and kept last, so that an archive in place always means a finished push.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import os
import shutil
import tempfile

from ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_run import one_line

ARCHIVE_ARGUMENT_SPEC = dict(
    archive=dict(type="path"),
    program=dict(type="str"),
    program_dest=dict(type="path"),
    package=dict(type="str"),
    # Set by the action plugin: the checksum (SHA-1) of the control node's
    # archive, and the archive it sent to a host whose own differs.
    _archive_checksum=dict(type="str"),
    _archive_src=dict(type="path"),
)


def kept_archive(params):
    """Where the host keeps the archive: its name in the working folder."""
    return os.path.join(params["chdir"], os.path.basename(params["archive"]))


def install_file(source, destination, mode):
    """Copies source to destination through a temporary file beside it, so that
    the destination never holds a part of it."""
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(destination) or ".",
                                         prefix=".zorbex-")
    os.close(handle)
    try:
        shutil.copyfile(source, temporary)
        os.chmod(temporary, mode)
        os.replace(temporary, destination)
    except BaseException:
        os.unlink(temporary)
        raise


def unpack_archive(module, params):
    """Unpacks the archive that the action plugin sent into the working folder
    (made where it is missing), installs its package and its program, and keeps
    the archive."""
    chdir, sent = params["chdir"], params["_archive_src"]
    try:
        os.makedirs(chdir, mode=0o755, exist_ok=True)
    except OSError as error:
        module.fail_json(msg="cannot make the folder %s on the host: %s" % (chdir, error))
    rc, dummy, stderr = module.run_command(["tar", "--extract", "--file=" + sent,
                                            "--directory=" + chdir])
    if rc != 0:
        module.fail_json(msg="cannot unpack the archive into %s: tar ended with status %d: %s"
                         % (chdir, rc, one_line(stderr)))
    steps = []
    if params["program"] and params["program_dest"]:
        steps.append((os.path.join(chdir, params["program"]), params["program_dest"], 0o755))
    steps.append((sent, kept_archive(params), 0o644))
    if params["package"]:
        install_package(module, os.path.join(chdir, params["package"]))
    for source, destination, mode in steps:
        try:
            install_file(source, destination, mode)
        except OSError as error:
            module.fail_json(msg="cannot install %s as %s: %s" % (source, destination, error))


def install_package(module, package):
    """Installs the Debian package of the archive with its dependencies (also
    over a newer version: the archive's is the one wanted)."""
    rc, stdout, stderr = module.run_command(
        ["apt-get", "install", "--yes", "--allow-downgrades", "-o", "Dpkg::Options::=--force-confdef",
         "-o", "Dpkg::Options::=--force-confold", package],
        environ_update={"DEBIAN_FRONTEND": "noninteractive"})
    if rc != 0:
        module.fail_json(msg="cannot install the package %s: apt-get ended with status %d: %s"
                         % (package, rc, one_line(stderr or stdout)[-2000:]))


def push_archive(module, params):
    """Whether the archive was pushed now: False without one, or when the host's
    is the control node's already. When the host's differs (or is missing) and
    none was sent, the module ends here with archive_stale, for the action
    plugin to send it."""
    if not params["archive"]:
        return False
    if params["_archive_src"]:
        unpack_archive(module, params)
        return True
    kept = kept_archive(params)
    if os.path.isfile(kept) and module.sha1(kept) == params["_archive_checksum"]:
        return False
    module.exit_json(changed=False, archive_stale=True,
                     msg="the archive %s differs from the control node's" % kept)
    return False
