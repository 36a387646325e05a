# Writes result files on the control node in one task, whatever the number of
# hosts: the action runs in Ansible's controller process itself, where a copy
# task looped over the hosts would run a module once per file.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import tempfile

from ansible.module_utils.common.text.converters import to_bytes
from ansible.plugins.action import ActionBase


def nice_json(value):
    """The text of to_nice_json: four spaces, keys sorted, and a newline."""
    return json.dumps(value, indent=4, sort_keys=True, separators=(",", ": ")) + "\n"


def write_file(path, text):
    """Writes text to path through a temporary file beside it (the path never
    holds a partial text); whether the content changed."""
    data = to_bytes(text, errors="surrogate_or_strict")
    try:
        with open(path, "rb") as current:
            if current.read() == data:
                return False
    except FileNotFoundError:
        pass
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".zorbex-")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    return True


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("folder", "results", "suffix", "files", "remove"))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        unknown = sorted(set(args) - self._VALID_ARGS)
        if unknown:
            return dict(result, failed=True, msg="unsupported option(s): " + ", ".join(unknown))
        folder = args.get("folder")
        if not folder:
            return dict(result, failed=True, msg="folder is required")
        results = args.get("results") or {}
        files = args.get("files") or {}
        remove = args.get("remove") or []
        if not isinstance(results, dict) or not isinstance(files, dict):
            return dict(result, failed=True, msg="results and files must be dictionaries")
        if not isinstance(remove, list):
            return dict(result, failed=True, msg="remove must be a list")
        suffix = args.get("suffix") or ""
        texts = {"%s%s.json" % (host, suffix): nice_json(value) for host, value in results.items()}
        texts.update({name: value if isinstance(value, str) else nice_json(value)
                      for name, value in files.items()})
        for name in list(texts) + remove:
            if not isinstance(name, str) or os.path.basename(name) != name \
                    or name in ("", ".", ".."):
                return dict(result, failed=True, msg="not a file name: %s" % (name,))
        if self._play_context.check_mode:
            # Bookkeeping on the control node: no host is changed by it.
            return dict(result, changed=False, written=[], removed=[],
                        msg="check mode: %d file(s) not saved in %s" % (len(texts), folder))
        try:
            os.makedirs(folder, mode=0o755, exist_ok=True)
            written = sorted(name for name, text in texts.items()
                             if write_file(os.path.join(folder, name), text))
            removed = []
            for name in sorted(set(remove)):
                try:
                    os.unlink(os.path.join(folder, name))
                    removed.append(name)
                except FileNotFoundError:
                    pass
        except OSError as error:
            return dict(result, failed=True, msg="cannot write in %s: %s" % (folder, error))
        return dict(result, changed=False, written=written, removed=removed,
                    msg="%d file(s) saved in %s" % (len(texts), folder))
