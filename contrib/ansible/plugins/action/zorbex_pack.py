# Packs the firmware repository, and the program and the package where given,
# into one tar archive on the control node, with the same bytes for the same
# files (names in order, owner root, the files' own times and modes), so that
# zorbex_discover can tell by checksum whether a host has it already. It runs
# in Ansible's controller process: no module is started to pack.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import filecmp
import os
import tarfile
import tempfile

from ansible.plugins.action import ActionBase


def _normal(info):
    """The entry as every control node packs it: owned by root, by number."""
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    info.mtime = int(info.mtime)
    return info


def _walk(folder):
    """The paths under folder, the folder first ("."), then in the order of
    their names, each folder before what it holds."""
    yield folder, "."
    for root, folders, files in os.walk(folder):
        folders.sort()
        relative = os.path.relpath(root, folder)
        for name in sorted(folders + files):
            yield (os.path.join(root, name),
                   "./" + (name if relative == "." else os.path.join(relative, name)))


def pack(out, folder, files):
    """Writes the archive to the file object out: the folder's content at its
    top (none without a folder), then each of files (name in the archive:
    path) under its name."""
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        entries = list(_walk(folder)) if folder else []
        entries += [(files[name], name) for name in sorted(files)]
        for path, name in entries:
            info = _normal(archive.gettarinfo(path, arcname=name))
            if info.isreg():
                with open(path, "rb") as source:
                    archive.addfile(info, source)
            else:
                archive.addfile(info)


def pack_if_changed(dest, folder, files):
    """Packs into a temporary file beside dest, which replaces dest unless dest
    holds the same bytes already; whether it did."""
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(dest), prefix=".zorbex-")
    try:
        with os.fdopen(handle, "wb") as out:
            pack(out, folder, files)
        if os.path.isfile(dest) and filecmp.cmp(temporary, dest, shallow=False):
            os.unlink(temporary)
            return False
        os.chmod(temporary, 0o644)
        os.replace(temporary, dest)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return True


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("dest", "folder", "files"))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        dest, folder, files = args.get("dest"), args.get("folder") or None, args.get("files") or {}
        if not dest:
            return dict(result, failed=True, msg="dest is required")
        if not isinstance(files, dict) or not all(
                isinstance(name, str) and name and "/" not in name and name not in (".", "..")
                for name in files):
            return dict(result, failed=True, msg="files must map names without a folder to paths")
        dest = os.path.abspath(dest)
        try:
            os.makedirs(os.path.dirname(dest), mode=0o755, exist_ok=True)
            written = pack_if_changed(dest, folder, files)
        except (OSError, tarfile.TarError) as error:
            return dict(result, failed=True, msg="cannot pack %s: %s" % (dest, error))
        # The archive is the control node's working file: no host is changed by it.
        return dict(result, changed=False, written=written,
                    msg="%s %s" % ("packed" if written else "unchanged:", dest))
