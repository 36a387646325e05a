#!/usr/bin/python
# Applies a reviewed discovery report with zorbex -u --json and decides from the
# run document it writes: per approved adapter, burnt (zorbex read the target
# version back after the burn), current, or failed, with the image's checksum.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r"""
module: zorbex_apply
short_description: Apply a reviewed discovery report with zorbex -u and verify it
description:
  - Runs C(zorbex -u REPORT --json) and reads the run document it writes on standard
    output; zorbex reads each adapter's firmware again after its burn, and the document
    tells the version it read back, the image burnt and its SHA-256.
  - An approved adapter that zorbex burnt and read its target version back from is burnt;
    one that had its target already is current; any other is failed. Changed when an
    adapter was burnt; its new firmware is loaded at the next reboot (C(reboot_required)).
  - Failed when an approved adapter is not at its target, when zorbex ends with a status
    other than 0, or when it writes no run document of a format version the module knows
    (a zorbex without C(--json), or one that crashed); the message gives zorbex's errors,
    the firmware tool's own output that zorbex kept for a failed burn, or zorbex's
    standard error when there is no document.
  - In check mode it runs only C(zorbex -d --json), into a temporary folder of its own,
    and tells from the firmware the host has now which adapters would be burnt.
version_added: 1.0.0
author:
  - Tolvane (@tolvane)
requirements:
  - zorbex on the host, run as root, with C(--json) (run document format_version 1)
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
    description: The report C(zorbex -d) writes in check mode, in a temporary folder of the
      module's own.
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
  description: Per approved adapter what zorbex did with it; null for a value not known.
  type: list
  elements: dict
  returned: always
  contains:
    address:
      description: Its PCI address, in lower case.
      type: str
      sample: "0000:05:00.0"
    old_version:
      description: The version installed before the run.
      type: str
      sample: 16.35.1012
    new_version:
      description: The version zorbex read back from it after its burn (verified), or the
        one it has when nothing was burnt; null when not known (a burn that failed).
      type: str
      sample: 16.35.2000
    running_version:
      description: The version it runs until the reset that loads the one on its flash,
        where the firmware tool shows one.
      type: str
      sample: 16.35.1012
    target_version:
      description: The version the report names for it.
      type: str
      sample: 16.35.2000
    outcome:
      description: burnt, current or failed (would burn in check mode).
      type: str
      sample: burnt
    reason:
      description: Why it failed, in zorbex's words; only for a failed one.
      type: str
      sample: "zorbex failed to burn it (failed: exit status 1)"
    image:
      description: The image burnt, as zorbex gave it to the firmware tool.
      type: str
      sample: ./nic_fw/fw-16.35.2000.bin
    sha256:
      description: The SHA-256 of the image burnt, in lower-case hex.
      type: str
      sample: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
    burn_started:
      description: When the burn started (UTC, ISO 8601).
      type: str
      sample: "2026-12-19T07:30:00Z"
    burn_duration_ms:
      description: How long the burn took, with its verification, in milliseconds.
      type: int
      sample: 41250
  sample: [{"address": "0000:05:00.0", "old_version": "16.35.1012", "new_version": "16.35.2000",
            "running_version": "16.35.1012", "target_version": "16.35.2000", "outcome": "burnt",
            "image": "./nic_fw/fw-16.35.2000.bin",
            "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            "burn_started": "2026-12-19T07:30:00Z", "burn_duration_ms": 41250}]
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
  returned: when zorbex ran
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
exit_status:
  description: In check mode, the exit status of zorbex -d.
  type: int
  returned: in check mode
  sample: 0
document:
  description: The run document that zorbex wrote (C(zorbex -u --json); C(zorbex -d --json)
    in check mode), as zorbex's manual page describes it; null when it wrote none.
  type: dict
  returned: when zorbex ran
  sample: {"format_version": 1, "mode": "apply_report", "exit_status": 0, "lock": "taken",
           "adapters": [], "errors": []}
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
    NO_ADAPTERS, ZORBEX_ARGUMENT_SPEC, boot_id, discover, errors_of, error_words, run_zorbex)

# The outcomes of the run document that leave an approved adapter without its
# target, and how the module says so.
NOT_DONE = {"skipped": "zorbex skipped it", "not read": "zorbex could not read it",
            "failed": "zorbex failed to burn it", "refused": "zorbex refused to burn it"}


def _burn_facts(adapter):
    """What the module returns of the burn the document tells for an adapter
    (all null when none was started)."""
    burn = adapter.get("burn") or {}
    return {"image": burn.get("image"), "sha256": burn.get("sha256"),
            "burn_started": burn.get("started"), "burn_duration_ms": burn.get("duration_ms")}


def verify(targets, document, by_address):
    """Each approved adapter's outcome, from what the run document of zorbex -u
    tells of it: burnt (zorbex burnt it and read its target version back
    afterwards), current (it had its target already) or failed (any other)."""
    reported = {str(adapter.get("address", "")).lower(): adapter
                for adapter in document["adapters"]}
    adapters = []
    for address, target in sorted(targets.items()):
        address = address.lower()
        adapter = reported.get(address, {})
        burn = adapter.get("burn") or {}
        installed = adapter.get("installed_version")
        entry = dict({"address": address, "old_version": burn.get("version_before") or installed,
                      "new_version": None, "running_version": adapter.get("running_version"),
                      "target_version": target, "outcome": "failed"}, **_burn_facts(adapter))
        outcome = adapter.get("outcome")
        said = adapter.get("reason")
        why = None
        if outcome == "burnt" and burn.get("version_after") == target:
            entry.update(outcome="burnt", new_version=target,
                         running_version=burn.get("running_after"))
        elif outcome == "burnt":
            entry["new_version"] = burn.get("version_after")
            why = "zorbex burnt it, but read %s back afterwards, not %s" % (
                burn.get("version_after") or "no version", target)
        elif outcome == "current" and installed == target:
            entry.update(outcome="current", new_version=installed)
        elif outcome == "current":
            entry["new_version"] = installed
            why = "zorbex found it current at %s, not at %s" % (installed or "no version", target)
        elif not adapter:
            why = "zorbex -u does not report it"
        elif outcome in NOT_DONE:
            entry["new_version"] = (burn.get("version_after") if burn
                                    else installed if outcome != "not read" else None)
            why = NOT_DONE[outcome]
        else:
            why = "zorbex -u tells no outcome for it"
        if entry["outcome"] == "failed":
            entry["reason"] = "; ".join([why + (" (%s)" % said if said else "")]
                                        + by_address.get(address, []))
        adapters.append(entry)
    return adapters


def check_plan(targets, before, with_diff):
    """What an apply would do, from the firmware the host has now: each approved
    adapter would be burnt unless it has its target already; one that zorbex -d
    does not report would fail."""
    installed = {adapter["address"]: adapter for adapter in before["adapters"] or []}
    adapters, missing = [], []
    for address, target in sorted(targets.items()):
        found = installed.get(address)
        old = found["installed"] if found else None
        entry = {"address": address, "old_version": old, "new_version": None,
                 "running_version": found["running"] if found else None,
                 "target_version": target,
                 "outcome": "current" if old == target else "would burn"}
        if found is None:
            entry["outcome"] = "failed"
            entry["reason"] = "zorbex -d does not report it"
            missing.append("%s: %s" % (address, entry["reason"]))
        adapters.append(entry)
    pending = [adapter for adapter in adapters if adapter["outcome"] == "would burn"]
    current = [adapter for adapter in adapters if adapter["outcome"] == "current"]
    result = dict(changed=bool(pending), adapters=adapters, burnt=0, current=len(current),
                  would_burn=len(pending), reboot_required=False,
                  problem="; ".join(missing) or None, exit_status=before["rc"],
                  document=before["document"])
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


def _failed(module, msg, **result):
    values = dict(adapters=[], burnt=0, current=0, reboot_required=False)
    values.update(result)
    module.fail_json(msg=msg, problem=msg, **values)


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

    if module.check_mode:
        # zorbex -d writes into a temporary folder of its own, so that nothing
        # in the working folder changes; the plan is what the host has now.
        scratch = tempfile.mkdtemp(prefix="zorbex-check-")
        try:
            before = discover(module, params["command"], params["chdir"],
                              os.path.join(scratch, params["installed_report"]))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        if before["failure"] or before["no_adapters"]:
            _failed(module, "nothing would be burnt: " + (before["failure"] or NO_ADAPTERS),
                    exit_status=before["rc"], document=before["document"])
        module.exit_json(boot_id=boot_id(module, params["boot_id_command"]),
                         **check_plan(targets, before, module._diff))

    ran = run_zorbex(module, params["command"], params["chdir"], "-u", params["report"])
    booted = boot_id(module, params["boot_id_command"])
    result = dict(cmd=ran["argv"], rc=ran["rc"], stderr=ran["stderr"], document=ran["document"],
                  boot_id=booted)
    if ran["failure"]:
        # Without the document nothing tells what the run burnt.
        _failed(module, ran["failure"] + "; what it burnt is not known: run tolvane.zorbex.discover",
                **result)
    document = ran["document"]
    if document["lock"] != "taken":
        # Every burn runs under the server's lock: without it nothing was burnt.
        words = error_words(ran)
        _failed(module, "nothing burnt: zorbex -u ended with status %d%s" % (
            ran["rc"], ": " + "; ".join(words) if words else ""), **result)
    by_address, general = errors_of(document)
    adapters = verify(targets, document, by_address)
    burnt = [adapter for adapter in adapters if adapter["outcome"] == "burnt"]
    current = [adapter for adapter in adapters if adapter["outcome"] == "current"]
    problem = problem_of(ran["rc"], adapters, general)
    result.update(adapters=adapters, burnt=len(burnt), current=len(current),
                  reboot_required=bool(burnt), changed=bool(burnt), problem=problem)
    done = []
    if burnt:
        done.append("%d adapter(s) burnt (%s), verified by zorbex; the new firmware is "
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
