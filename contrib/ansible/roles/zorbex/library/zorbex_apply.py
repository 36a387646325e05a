#!/usr/bin/python
# Runs zorbex -u with a reviewed discovery report on the host and tells a burn
# from a run that burnt nothing by the events the run added to mstflint.log.
# zorbex -u burns an adapter only while it still has the firmware the report
# was made with: one already at the report's version is done, one whose
# firmware has changed otherwise is not burnt and fails the apply.

DOCUMENTATION = r"""
module: zorbex_apply
short_description: Apply a reviewed discovery report with zorbex -u
description:
  - Runs C(zorbex -u REPORT) in the zorbex working folder and reads the events the
    run appended to the event log C(mstflint.log) there.
  - Changed when at least one adapter was burnt; the new firmware is loaded at the next
    reboot, which the module leaves to the administrator (C(reboot_required)).
  - An adapter that already has the report's version (an earlier apply burnt it) counts
    as done, without a burn.
  - Failed when zorbex ends with a status other than 0, when the log records a failed
    burn, when zorbex did not burn an approved adapter because the report is stale for it
    (its firmware changed since), the repository lacks the report's version or its
    firmware could not be read, or when fewer adapters were burnt or found done than the
    report asks for.
options:
  command:
    description: How the host runs zorbex, a command line split into words as a shell
      would (no shell runs it); C(-u) and the report are added to it.
    type: str
    default: zorbex
  chdir:
    description: The zorbex working folder, which holds the firmware repository.
    type: path
    required: true
  report:
    description: The reviewed report, relative to C(chdir).
    type: str
    required: true
  burns:
    description: How many adapters the report asks zorbex to burn.
    type: int
    required: true
"""

RETURN = r"""
rc:
  description: zorbex's exit status.
  type: int
burnt:
  description: How many adapters were burnt ("Upgrade SUCCESS" events).
  type: int
already:
  description: How many adapters already had the report's version, so that zorbex had
    nothing to do for them ("already has firmware ... nothing to do" events).
  type: int
failed_burns:
  description: The events of the burns that failed.
  type: list
not_burnt:
  description: The events of the approved adapters zorbex did not burn: the report is
    stale for the adapter, the repository has no image of the report's version, or the
    adapter's installed firmware could not be read.
  type: list
events:
  description: Every event the run added to mstflint.log.
  type: list
reboot_required:
  description: Whether an adapter was burnt, so that its new firmware waits for a reboot.
  type: bool
problem:
  description: Why the module failed, or null when it did not.
  type: str
"""

import os
import shlex

from ansible.module_utils.basic import AnsibleModule

LOG = "mstflint.log"
TAGS = ("[INFO]", "[WARNING]", "[ERROR]")
BURNT = "Upgrade SUCCESS"
# "read_discovery_report: ADDRESS already has firmware VERSION; nothing to do"
ALREADY = ("read_discovery_report: ", " already has firmware ", "; nothing to do")
# The texts zorbex logs for a failed burn (the second one as zorbex spells it).
BURN_FAILED = ("Upgrade failed", "Fimware upgrade on this device is not supported")
# The texts zorbex logs for an adapter to burn that it leaves alone.
NOT_BURNT = ("read_discovery_report: The report is stale for ",
             "read_discovery_report: Unable to read the installed firmware of ")
# "read_discovery_report: nic_fw/NICFWData.xml has no firmware image of version V for A"
NO_IMAGE = ("read_discovery_report: ", " has no firmware image of version ")


def log_size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def new_events(path, offset):
    """The events written to the log from offset on: a line that starts with a
    tag begins an event, the lines after it up to the next tag belong to it."""
    try:
        with open(path, "rb") as log:
            if os.fstat(log.fileno()).st_size < offset:
                offset = 0  # the log was replaced meanwhile: all of it is new
            log.seek(offset)
            text = log.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return []
    events = []
    for line in text.splitlines():
        if line.startswith(TAGS) or not events:
            events.append(line.rstrip())
        elif line.strip():
            events[-1] += "\n" + line.rstrip()
    return [event for event in events if event.strip()]


def outcome(rc, events, burns):
    """What the run did: (burnt, already done, failed burns, adapters not burnt,
    failure message or None)."""
    burnt = sum(1 for event in events if event.startswith("[INFO]") and BURNT in event)
    already = sum(1 for event in events
                  if event.startswith("[INFO]") and all(text in event for text in ALREADY))
    failed_burns = [event for event in events
                    if event.startswith("[ERROR]") and any(text in event for text in BURN_FAILED)]
    not_burnt = [event for event in events
                 if event.startswith("[ERROR]") and (any(text in event for text in NOT_BURNT)
                                                     or all(text in event for text in NO_IMAGE))]
    problems = []
    if rc != 0:
        problems.append("zorbex -u ended with status %d" % rc)
    if failed_burns:
        problems.append("%d burn(s) failed" % len(failed_burns))
    if not_burnt:
        problems.append("%d approved adapter(s) were not burnt (a stale report, or firmware "
                        "that could not be read or is not in the repository)" % len(not_burnt))
    if not failed_burns and not not_burnt and burnt + already < burns:
        problems.append("%d of the %d approved adapter(s) were not burnt"
                        % (burns - burnt - already, burns))
    message = None
    if problems:
        message = "; ".join(problems)
        errors = [event for event in events if event.startswith("[ERROR]")]
        if errors:
            message += "; mstflint.log: " + " | ".join(" ".join(e.split()) for e in errors)
    return burnt, already, failed_burns, not_burnt, message


def main():
    module = AnsibleModule(
        argument_spec=dict(
            command=dict(type="str", default="zorbex"),
            chdir=dict(type="path", required=True),
            report=dict(type="str", required=True),
            burns=dict(type="int", required=True),
        ),
        supports_check_mode=True,
    )
    params = module.params
    if module.check_mode:
        module.exit_json(changed=params["burns"] > 0, burnt=0, already=0, failed_burns=[],
                         not_burnt=[], events=[], reboot_required=False, problem=None,
                         msg="would burn %d adapter(s)" % params["burns"])

    log = os.path.join(params["chdir"], LOG)
    offset = log_size(log)
    argv = shlex.split(params["command"]) + ["-u", params["report"]]
    rc, stdout, stderr = module.run_command(argv, cwd=params["chdir"])
    events = new_events(log, offset)
    burnt, already, failed_burns, not_burnt, problem = outcome(rc, events, params["burns"])

    result = dict(cmd=argv, rc=rc, stdout=stdout, stderr=stderr, events=events, burnt=burnt,
                  already=already, failed_burns=failed_burns, not_burnt=not_burnt,
                  reboot_required=burnt > 0, changed=burnt > 0, problem=problem)
    if problem is not None:
        if burnt:
            problem += ("; %d adapter(s) were burnt and load their new firmware at the next "
                        "reboot" % burnt)
            result["problem"] = problem
        module.fail_json(msg=problem, **result)
    if burnt:
        result["msg"] = ("%d adapter(s) burnt; the new firmware is loaded at the next reboot"
                         % burnt)
    else:
        result["msg"] = "nothing burnt"
    if already:
        result["msg"] += "; %d adapter(s) already had the report's firmware" % already
    module.exit_json(**result)


if __name__ == "__main__":
    main()
