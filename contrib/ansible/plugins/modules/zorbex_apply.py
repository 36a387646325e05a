#!/usr/bin/python
# Applies a reviewed discovery report with zorbex -u and verifies it: zorbex -d
# before and after tells each approved adapter's installed version, and the
# comparison with its target decides what was burnt, what was current already
# and what failed. The log lends its words only to the failures.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r"""
module: zorbex_apply
short_description: Apply a reviewed discovery report with zorbex -u and verify it
description:
  - Runs C(zorbex -d) to read the installed firmware, C(zorbex -u REPORT) to burn the
    approved adapters, and C(zorbex -d) again; then compares each approved adapter's
    installed version with its target.
  - An adapter at its target now and before is current; one at its target now only was
    burnt; any other is failed. Changed when an adapter was burnt; its new firmware is
    loaded at the next reboot (C(reboot_required)).
  - Failed when an approved adapter is not at its target, when zorbex ends with a status
    other than 0, or when its firmware cannot be read; the message gives zorbex's and the
    firmware tool's own words.
  - In check mode it runs only C(zorbex -d), into a temporary folder of its own, and tells
    from the firmware the host has now which adapters would be burnt.
version_added: 1.0.0
author:
  - Tolvane (@tolvane)
requirements:
  - zorbex on the host, run as root
attributes:
  check_mode:
    support: full
    description: Burns nothing; reads the installed firmware and plans from it.
  diff_mode:
    support: full
    description: In check mode, per adapter C(before ADDRESS OLD) and C(after ADDRESS TARGET).
  platform:
    platforms: posix
    description: Linux servers with the adapters' PCI functions in /sys/bus/pci/devices.
extends_documentation_fragment:
  - tolvane.zorbex.zorbex
  - ansible.builtin.action_common_attributes
options:
  report:
    description: The reviewed report, relative to C(chdir).
    type: str
    required: true
  targets:
    description: The approved adapters, their PCI address to the version the report
      names for it.
    type: dict
    required: true
  installed_report:
    description: The report C(zorbex -d) writes to read the installed firmware, relative
      to C(chdir).
    type: str
    default: fleet-installed.xml
"""

EXAMPLES = r"""
- name: Burn the approved adapters and verify them
  tolvane.zorbex.zorbex_apply:
    chdir: /srv/firmware
    report: fleet-reviewed.xml
    targets:
      "0000:05:00.0": 16.35.2000
  register: applied
"""

RETURN = r"""
adapters:
  description: Per approved adapter, address, old_version (installed before),
    new_version (installed after), target_version, outcome (burnt, current, failed) and
    reason (for a failed one).
  type: list
  elements: dict
  returned: always
  sample: [{"address": "0000:05:00.0", "old_version": "16.35.1012", "new_version": "16.35.2000", "target_version": "16.35.2000", "outcome": "burnt"}]
burnt:
  description: How many adapters were burnt.
  type: int
  returned: always
  sample: 1
current:
  description: How many adapters had their target version already.
  type: int
  returned: always
  sample: 0
boot_id:
  description: What tells this boot of the host from the next (see C(boot_id_command)).
  type: str
  returned: when zorbex -d read the firmware
  sample: 3f1c2a4e-8a52-4b7e-9d0e-1c2b3a4d5e6f
would_burn:
  description: In check mode, how many adapters would be burnt.
  type: int
  returned: in check mode
  sample: 1
reboot_required:
  description: Whether an adapter was burnt, so that its new firmware waits for a reboot.
  type: bool
  returned: always
  sample: true
rc:
  description: The exit status of zorbex -u.
  type: int
  returned: when zorbex -u ran
  sample: 0
problem:
  description: Why the module failed, or null when it did not.
  type: str
  returned: always
  sample: null
"""

import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_run import (
    LOG, NO_ADAPTERS, ZORBEX_ARGUMENT_SPEC, boot_id, discover, errors_of, log_size, new_events,
    own_words, zorbex_argv)


def installed_versions(found):
    return {adapter["address"]: adapter["installed"] for adapter in found["adapters"] or []}


def verify(targets, before, after, by_address, after_failure=None):
    """Each approved adapter's outcome, from its versions before and after."""
    adapters = []
    for address, target in sorted(targets.items()):
        address = address.lower()
        old, new = before.get(address, ""), after.get(address, "")
        entry = {"address": address, "old_version": old, "new_version": new,
                 "target_version": target}
        if new and new == target:
            entry["outcome"] = "current" if old == target else "burnt"
        else:
            entry["outcome"] = "failed"
            if after_failure:
                why = "its firmware could not be read after the apply (%s)" % after_failure
            elif not new:
                why = "zorbex -d no longer reports it"
            else:
                why = "it has %s, not %s" % (new, target)
            entry["reason"] = "; ".join([why] + by_address.get(address, []))
        adapters.append(entry)
    return adapters


def check_plan(targets, before, with_diff):
    """What an apply would do, from the firmware the host has now: each approved
    adapter would be burnt unless it has its target already; one that zorbex -d
    does not report would fail."""
    installed = installed_versions(before)
    adapters, missing = [], []
    for address, target in sorted(targets.items()):
        old = installed.get(address)
        entry = {"address": address, "old_version": old or "", "new_version": "",
                 "target_version": target,
                 "outcome": "current" if old == target else "would burn"}
        if old is None:
            entry["outcome"] = "failed"
            entry["reason"] = "zorbex -d does not report it"
            missing.append("%s: %s" % (address, entry["reason"]))
        adapters.append(entry)
    pending = [adapter for adapter in adapters if adapter["outcome"] == "would burn"]
    current = [adapter for adapter in adapters if adapter["outcome"] == "current"]
    result = dict(changed=bool(pending), adapters=adapters, burnt=0, current=len(current),
                  would_burn=len(pending), reboot_required=False,
                  problem="; ".join(missing) or None, exit_status=before["rc"])
    if pending:
        result["msg"] = "would burn %d adapter(s)" % len(pending)
    else:
        result["msg"] = "nothing to burn; %d adapter(s) have their target version already" % len(current)
    if missing:
        result["failed"] = True
        result["msg"] = "; ".join(missing) + "; " + result["msg"]
    if with_diff:
        result["diff"] = {
            "before": "".join("before: %s %s\n" % (a["address"], a["old_version"] or "-")
                              for a in adapters),
            "after": "".join("after: %s %s\n" % (a["address"], a["target_version"])
                             for a in adapters)}
    return result


def problem_of(rc, adapters, general):
    problems = []
    if rc != 0:
        problems.append("zorbex -u ended with status %d" % rc)
    problems += ["%s: %s" % (adapter["address"], adapter["reason"])
                 for adapter in adapters if adapter["outcome"] == "failed"]
    if problems:
        problems += general
    return "; ".join(problems) or None


def main():
    module = AnsibleModule(
        argument_spec=dict(
            ZORBEX_ARGUMENT_SPEC,
            report=dict(type="str", required=True),
            targets=dict(type="dict", required=True),
            installed_report=dict(type="str", default="fleet-installed.xml"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    targets = {str(address).lower(): str(version) for address, version in params["targets"].items()}

    # In check mode zorbex -d writes into a temporary folder of its own, so that
    # nothing in the working folder changes; the plan is what the host has now.
    scratch = tempfile.mkdtemp(prefix="zorbex-check-") if module.check_mode else None
    try:
        before = discover(module, params["command"], params["chdir"],
                          os.path.join(scratch, params["installed_report"]) if scratch
                          else params["installed_report"])
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    if before["failure"] or before["no_adapters"]:
        problem = "nothing burnt: " + (before["failure"] or NO_ADAPTERS)
        module.fail_json(msg=problem, adapters=[], burnt=0, current=0, reboot_required=False,
                         problem=problem)
    booted = boot_id(module, params["boot_id_command"])
    if module.check_mode:
        module.exit_json(boot_id=booted, **check_plan(targets, before, module._diff))

    log = os.path.join(params["chdir"], LOG)
    offset = log_size(log)
    argv = zorbex_argv(params["command"], "-u", params["report"])
    rc, stdout, stderr = module.run_command(argv, cwd=params["chdir"])
    events = new_events(log, offset)
    by_address, general = errors_of(events)
    general = own_words(stderr, events) + general

    after = discover(module, params["command"], params["chdir"], params["installed_report"])
    adapters = verify(targets, installed_versions(before), installed_versions(after),
                      by_address, after["failure"])
    burnt = [adapter for adapter in adapters if adapter["outcome"] == "burnt"]
    current = [adapter for adapter in adapters if adapter["outcome"] == "current"]
    problem = problem_of(rc, adapters, general)
    result = dict(cmd=argv, rc=rc, stdout=stdout, stderr=stderr, events=events,
                  adapters=adapters, burnt=len(burnt), current=len(current),
                  reboot_required=bool(burnt), changed=bool(burnt), problem=problem,
                  boot_id=booted)
    done = []
    if burnt:
        done.append("%d adapter(s) burnt (%s), verified with zorbex -d; the new firmware is "
                    "loaded at the next reboot" % (len(burnt), ", ".join(
                        "%s %s -> %s" % (a["address"], a["old_version"], a["new_version"])
                        for a in burnt)))
    if current:
        done.append("%d adapter(s) had their target version already" % len(current))
    if problem is not None:
        module.fail_json(msg="; ".join([problem] + done), **result)
    result["msg"] = "; ".join(done) if burnt else "nothing burnt; " + "; ".join(done)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
