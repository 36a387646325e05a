# A callback for the fleet test: records, for every task, each host's outcome
# (ok, changed, failed, skipped, unreachable) and message, and the play recap's
# counts, as JSON in the file that ZORBEX_FLEET_RECORD names, with each task's
# start (seconds since the playbook started) for the fleet benchmark. The screen output
# stays Ansible's own.

import json
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "fleet_record"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.tasks = []
        self.started = time.monotonic()

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append({"name": task.get_name(), "hosts": {},
                           "start": round(time.monotonic() - self.started, 3)})

    def _record(self, result, status):
        self.tasks[-1]["hosts"][result._host.get_name()] = {
            "status": status, "msg": result._result.get("msg", "")}

    def v2_runner_on_ok(self, result):
        self._record(result, "changed" if result._result.get("changed") else "ok")

    def v2_playbook_on_handler_task_start(self, task):
        self.v2_playbook_on_task_start(task, False)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, "failed")

    def v2_runner_on_skipped(self, result):
        self._record(result, "skipped")

    def v2_runner_on_unreachable(self, result):
        self._record(result, "unreachable")

    def v2_playbook_on_stats(self, stats):
        record = {"tasks": self.tasks, "end": round(time.monotonic() - self.started, 3),
                  "stats": {host: stats.summarize(host) for host in sorted(stats.processed)}}
        with open(os.environ["ZORBEX_FLEET_RECORD"], "w", encoding="utf-8") as out:
            json.dump(record, out, indent=2)
