# The action of the module zorbex_discover: with an archive of the firmware
# repository (and the program), the module first compares the host's copy by
# checksum; only where it differs is the archive sent and the module called
# again, to unpack it and run zorbex. A host that has everything costs one
# module call, and the push and the discovery are one task.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import os

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible.utils.hashing import checksum


class ActionModule(ActionBase):
    # The archive goes only to a host whose own differs: no remote temporary
    # folder is made for the others.
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        if not args.get("archive"):
            result.update(self._execute_module(module_args=args, task_vars=task_vars))
            return result
        local = os.path.abspath(os.path.expanduser(str(args["archive"])))
        if not os.path.isfile(local):
            raise AnsibleActionFail("archive %s: no such file on the control node" % local)
        args.update(archive=os.path.basename(local), _archive_checksum=checksum(local))
        try:
            found = self._execute_module(module_args=args, task_vars=task_vars)
            if found.pop("archive_stale", False):
                found = self._push(local, args, task_vars)
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        result.update(found)
        return result

    def _push(self, local, args, task_vars):
        """Sends the archive to the host and calls the module again to unpack it
        and run zorbex; in check mode only tells that it would."""
        if self._task.check_mode:
            return dict(changed=True, pushed=False, would_push=True, adapters=[],
                        no_adapters=False, failure=None, boot_id=None, exit_status=None,
                        report_text=None, document=None,
                        msg="check mode: the archive would be pushed first (the host's "
                            "differs from %s); zorbex -d not run" % os.path.basename(local))
        tmpdir = self._connection._shell.tmpdir or self._make_tmp_path()
        sent = self._connection._shell.join_path(tmpdir, os.path.basename(local))
        self._transfer_file(local, sent)
        self._fixup_perms2((tmpdir, sent))
        return self._execute_module(module_args=dict(args, _archive_src=sent),
                                    task_vars=task_vars)
