# The action of the module zorbex_discover: with an archive of the firmware
# repository (and the program), the module first compares the host's copy by
# checksum; only where it differs is the archive sent and the module called
# again, to unpack it and run zorbex. A host that has everything costs one
# module call, and the push and the discovery are one task.
#
# A host that Ansible cannot reach fails the task, with Ansible's message and
# reached false, instead of leaving the play as unreachable: a block's always:
# part then still runs for it, so that its result is saved and summed up with
# the others', and the host fails in its own task.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import os

from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible.utils.hashing import checksum


# The module's return values when zorbex did not run.
NOT_FOUND = dict(changed=False, pushed=False, adapters=[], no_adapters=False, failure=None,
                 boot_id=None, exit_status=None, report_text=None, document=None)


class ActionModule(ActionBase):
    # The archive goes only to a host whose own differs: no remote temporary
    # folder is made for the others.
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        try:
            result.update(self._discover(task_vars))
        except AnsibleConnectionFailure as error:
            result.update(NOT_FOUND, failed=True, reached=False,
                          msg="host not reached: %s" % " ".join(to_text(error).split()))
        return result

    def _discover(self, task_vars):
        """What the module found on the host, the archive pushed first where the
        host's differs."""
        args = dict(self._task.args)
        if not args.get("archive"):
            return self._execute_module(module_args=args, task_vars=task_vars)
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
        return found

    def _push(self, local, args, task_vars):
        """Sends the archive to the host and calls the module again to unpack it
        and run zorbex; in check mode only tells that it would."""
        if self._task.check_mode:
            return dict(NOT_FOUND, changed=True, would_push=True,
                        msg="check mode: the archive would be pushed first (the host's "
                            "differs from %s); zorbex -d not run" % os.path.basename(local))
        tmpdir = self._connection._shell.tmpdir or self._make_tmp_path()
        sent = self._connection._shell.join_path(tmpdir, os.path.basename(local))
        self._transfer_file(local, sent)
        self._fixup_perms2((tmpdir, sent))
        return self._execute_module(module_args=dict(args, _archive_src=sent),
                                    task_vars=task_vars)
