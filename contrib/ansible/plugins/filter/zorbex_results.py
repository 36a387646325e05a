# Filters of the collection tolvane.zorbex that make each host's result (the fact
# zorbex_result, saved as HOST.json on the control node) and the fleet summary
# of a rollout from them.
#
# A host's result: host, stage (discover, check, apply, reboot), outcome, a
# one-line reason, reboot_pending, and its adapters, each with address, name,
# psid, old_version (installed before), target_version, new_version (what
# zorbex read back after the burn, or installed after; null where nothing was
# read), running_version (what it runs until a reboot, where the firmware tool
# shows it), action (the report's), outcome, reboot_pending, and of a burn the
# image, its sha256, burn_started and burn_duration_ms. Host outcomes: reported (discover),
# planned (check mode), burnt, current (every approved adapter had its target
# already), skipped (nothing to do, with the reason), failed (with zorbex's
# or the firmware tool's words) and unreachable (Ansible could not reach the
# host, with its message). A host of the play without a result this run is
# "not reached" in the fleet summary of a rollout.

import datetime
import functools

from ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_run import (
    NO_ADAPTERS, one_line)
from ansible_collections.tolvane.zorbex.plugins.plugin_utils.zorbex_filters import (
    require_defined, table_lines)

_defined = functools.partial(require_defined, "zorbex result filters")


UNREACHABLE = "unreachable"
NOT_REACHED = "not reached"


def is_unreachable(found):
    """Whether a task result tells that Ansible could not reach the host: one
    registered with ignore_unreachable, or the failure of zorbex_discover,
    which tells it with reached false."""
    return isinstance(found, dict) and (bool(found.get("unreachable"))
                                        or found.get("reached") is False)


def unreachable_result(found, host, stage):
    """The result of a host that Ansible could not reach, with its message."""
    _defined(found, host)
    said = one_line(found.get("msg") or "unreachable")
    # zorbex_discover's message says so already.
    if found.get("reached") is not False:
        said = "host not reached: " + said
    return _result(host, stage, UNREACHABLE, said, [])


# The layout of a result: 2 added schema_version, time, exit_status, each
# adapter's psid, and null for a value not known. (Each adapter's
# running_version and burn facts came later, as values that may be null.)
SCHEMA_VERSION = 2
# The adapter values that are null when they are not known.
ADAPTER_VALUES = ("name", "psid", "old_version", "target_version", "new_version", "action",
                  "running_version")
# What an adapter's result keeps of its burn, as zorbex_apply returns it.
BURN_VALUES = ("image", "sha256", "burn_started", "burn_duration_ms")


def _known(adapter):
    return dict(adapter, **{name: None if adapter.get(name) in ("", None) else adapter[name]
                            for name in ADAPTER_VALUES + BURN_VALUES})


def _result(host, stage, outcome, reason, adapters, exit_status=None):
    return {"schema_version": SCHEMA_VERSION,
            "time": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "host": host, "stage": stage, "outcome": outcome, "reason": reason,
            "exit_status": exit_status,
            "reboot_pending": any(adapter.get("reboot_pending") for adapter in adapters),
            "adapters": [_known(adapter) for adapter in adapters]}


def discovery_of(result):
    """The outcome and reason of the host's last discovery that a saved result
    tells (its own, or the one it carries); empty when it tells none."""
    if not isinstance(result, dict):
        return {}
    if result.get("stage") == "discover":
        return {"outcome": result.get("outcome"), "reason": result.get("reason")}
    return result.get("discovery") or {}


def with_discovery(result, earlier):
    """The result to save, carrying from the earlier saved result the outcome and
    reason of the host's last discovery, so that an apply keeps them, and a
    reboot still pending: adapters burnt earlier wait for a reboot until the
    host's boot id differs from the one at their burn (a reboot stage checks
    them itself), whatever ran in between, a discovery as well. A run that
    could not read the boot id keeps the wait."""
    _defined(result)
    if result.get("stage") == "discover":
        carried = dict(result, discovery=discovery_of(result))
    else:
        carried = dict(result, discovery=discovery_of(earlier) or None)
    booted = result.get("boot_id")
    carried["reboot_pending_boot_id"] = booted if result.get("reboot_pending") else None
    if not isinstance(earlier, dict) or not earlier.get("reboot_pending"):
        return carried
    since = earlier.get("reboot_pending_boot_id")
    if result.get("stage") == "reboot" or (booted and since and booted != since):
        return carried
    pending = [adapter for adapter in earlier.get("adapters", []) if adapter.get("reboot_pending")]
    addresses = {adapter.get("address") for adapter in pending}
    adapters = [dict(adapter, reboot_pending=True) if adapter.get("address") in addresses
                else adapter for adapter in result.get("adapters", [])]
    present = {adapter.get("address") for adapter in adapters}
    adapters += [adapter for adapter in pending if adapter.get("address") not in present]
    carried.update(adapters=adapters, reboot_pending=True, reboot_pending_boot_id=since)
    return carried


def _booted(function, found_at=0):
    """The filter function, its result carrying the boot id that the module
    result it reads (argument found_at) tells."""
    @functools.wraps(function)
    def with_boot_id(*arguments):
        result = function(*arguments)
        found = arguments[found_at]
        if isinstance(result, dict) and result:
            result = dict(result, boot_id=found.get("boot_id") if isinstance(found, dict) else None)
        return result
    return with_boot_id


def discovery_result(found, host):
    """The result of a discovery from what zorbex_discover returned."""
    _defined(found, host)
    if is_unreachable(found):
        return unreachable_result(found, host, "discover")
    # The module's result when it ran; anything else means it could not run.
    status = found.get("exit_status")
    if found.get("failure") or "adapters" not in found:
        reason = found.get("failure") or found.get("msg") or "zorbex_discover did not run"
        return _result(host, "discover", "failed", one_line(reason), [], status)
    if found.get("no_adapters"):
        return _result(host, "discover", "skipped", NO_ADAPTERS, [], status)
    if found.get("would_push"):
        # A check where the archive would be pushed first: what zorbex -d would
        # find with it is not known.
        return _result(host, "discover", "skipped", one_line(found.get("msg", "")), [], status)
    adapters = [{"address": adapter["address"], "name": adapter["name"],
                 "psid": adapter.get("psid"),
                 "old_version": adapter["installed"], "target_version": adapter["available"],
                 "new_version": adapter["installed"], "running_version": adapter.get("running"),
                 "action": adapter["action"],
                 "outcome": "reported", "reboot_pending": False}
                for adapter in found.get("adapters", [])]
    return _result(host, "discover", "reported", "%d adapter(s) reported" % len(adapters),
                   adapters, status)


def _planned(plan, outcome_of_burn):
    adapters = []
    for entry in plan or []:
        outcome = {"burn": outcome_of_burn, "held": "held"}.get(entry["decision"], "nothing")
        adapters.append({"address": entry["address"], "name": entry["name"],
                         "psid": entry.get("psid"),
                         "old_version": entry["old_version"],
                         "target_version": entry["target_version"],
                         "new_version": "", "action": entry["action"], "outcome": outcome,
                         "reboot_pending": False})
    return adapters


def skipped_result(reason, host, plan=None, stage="apply"):
    """A host an apply leaves alone, and why."""
    _defined(reason, host)
    return _result(host, stage, "skipped", reason, _planned(plan, "nothing"))


def failed_result(reason, host, plan=None, stage="apply"):
    _defined(reason, host)
    return _result(host, stage, "failed", one_line(reason), _planned(plan, "failed"))


def applied_result(applied, host, plan):
    """The result of an apply from the plan and what zorbex_apply verified (or
    the failure of a task before it, or Ansible's word that the host was not
    reached)."""
    _defined(applied, host, plan)
    if is_unreachable(applied):
        return dict(unreachable_result(applied, host, "apply"), adapters=_planned(plan, UNREACHABLE))
    if "would_burn" in applied:
        return checked_result(applied, host, plan)
    verified = {adapter["address"]: adapter for adapter in applied.get("adapters", [])}
    adapters = _planned(plan, "failed")
    for adapter in adapters:
        found = verified.get(adapter["address"].lower())
        if found is None:
            continue
        adapter["old_version"] = found["old_version"] or adapter["old_version"]
        adapter["new_version"] = found["new_version"]
        adapter["running_version"] = found.get("running_version")
        adapter.update((name, found.get(name)) for name in BURN_VALUES)
        adapter["outcome"] = found["outcome"]
        adapter["reboot_pending"] = found["outcome"] == "burnt"
        if found.get("reason"):
            adapter["reason"] = found["reason"]
    reason = one_line(applied.get("msg", ""))
    if applied.get("problem") or "adapters" not in applied:
        outcome = "failed"
    elif applied.get("burnt"):
        outcome = "burnt"
    else:
        outcome = "current"
    return _result(host, "apply", outcome, reason, adapters, applied.get("rc"))


def checked_result(checked, host, plan):
    """What an apply in check mode would do, from what zorbex_apply read on the
    host now: planned (would burn), current (nothing to burn) or failed."""
    asked = {adapter["address"]: adapter for adapter in checked.get("adapters", [])}
    adapters = _planned(plan, "would burn")
    for adapter in adapters:
        found = asked.get(adapter["address"].lower())
        if found is not None:
            adapter["old_version"] = found["old_version"] or adapter["old_version"]
            adapter["running_version"] = found.get("running_version")
            adapter["outcome"] = found["outcome"]
            if found.get("reason"):
                adapter["reason"] = found["reason"]
    if checked.get("failed") or checked.get("problem"):
        outcome = "failed"
    elif checked.get("would_burn"):
        outcome = "planned"
    else:
        outcome = "current"
    return _result(host, "check", outcome, one_line(checked.get("msg", "")), adapters,
                   checked.get("exit_status"))


def rebooted_result(result, found):
    """A burnt host's result once it has rebooted and zorbex -d has read its
    firmware again: each burnt adapter must have its target version, and run it
    (where the firmware tool shows a running version apart)."""
    _defined(result, found)
    result = dict(result, stage="reboot")
    if is_unreachable(found):
        return dict(result, outcome=UNREACHABLE,
                    reason="after the reboot: " + unreachable_result(found, result["host"],
                                                                     "reboot")["reason"])
    if found.get("failure") or "adapters" not in found:
        return dict(result, outcome="failed",
                    reason="after the reboot: " + one_line(found.get("msg", "")))
    read = {adapter["address"]: adapter for adapter in found.get("adapters", [])}
    adapters, wrong = [], []
    for adapter in result["adapters"]:
        adapter = dict(adapter)
        if adapter.get("reboot_pending"):
            now = read.get(adapter["address"].lower(), {})
            adapter["new_version"] = now.get("installed")
            adapter["running_version"] = now.get("running")
            adapter["reboot_pending"] = False
            why = None
            if adapter["new_version"] != adapter["target_version"]:
                why = "after the reboot it has %s, not %s" % (
                    adapter["new_version"] or "no firmware zorbex can read",
                    adapter["target_version"])
            elif adapter["running_version"] not in (None, adapter["target_version"]):
                why = "after the reboot it still runs %s, not %s" % (
                    adapter["running_version"], adapter["target_version"])
            if why:
                adapter.update(outcome="failed", reason=why)
                wrong.append("%s: %s" % (adapter["address"], why))
        adapters.append(adapter)
    if wrong:
        return _result(result["host"], "reboot", "failed", "; ".join(wrong), adapters,
                       found.get("exit_status"))
    return _result(result["host"], "reboot", result["outcome"],
                   "rebooted; zorbex -d confirms the new firmware", adapters, found.get("exit_status"))


def apply_decision(host, approved, earlier, plan, check_mode):
    """What an apply does on the host before it burns anything: the host's result
    when it burns nothing (skipped, failed, or planned in check mode), or an
    empty dict when it goes on to burn. earlier is the result the last playbook
    saved for the host; plan what zorbex_approve_report made of its reviewed
    report, or nothing when it has none."""
    _defined(host, approved, check_mode)
    if not approved:
        return skipped_result("not approved: zorbex_approve does not name it", host,
                              plan["plan"] if plan else None)
    if not plan:
        discovery = discovery_of(earlier)
        if discovery.get("outcome") == "skipped":
            return skipped_result(discovery.get("reason", ""), host)
        if discovery.get("outcome") == "failed":
            return failed_result("no report: its discovery failed: %s" % discovery.get("reason"),
                                 host)
        if discovery.get("outcome") == UNREACHABLE:
            return failed_result("no report: its discovery did not reach it (%s)"
                                 % discovery.get("reason"), host)
        return failed_result("no report %s.xml: run tolvane.zorbex.discover first" % host, host)
    if not plan["burn"]:
        if plan["held"]:
            reason = "nothing approved to burn (%d adapter(s) held)" % len(plan["held"])
        else:
            reason = "nothing to burn: no adapter's action asks for a burn"
        return skipped_result(reason, host, plan["plan"])
    # In check mode the host is asked what it has now (zorbex_apply in check mode).
    return {}


def plan_lines(result, plan, check_mode=False):
    """What an apply does on a host, shown before it does it: a headline, then
    per adapter its installed and target version and what happens to it (as
    the reviewed report tells; check mode then asks the host)."""
    _defined(result)
    what = {"burn": "burn", "held": "held (not approved)", "nothing": "nothing to do"}
    if result:
        headline = "%s: %s" % (result["outcome"], result["reason"])
    else:
        headline = ("planned: would burn %d adapter(s)" if check_mode
                    else "burns %d adapter(s)") % len(plan["burn"])
    lines = [headline]
    for entry in (plan or {}).get("plan", []):
        lines.append("%s %s: installed %s, target %s, %s -> %s" % (
            entry["address"], entry["name"] or "-", entry["old_version"] or "-",
            entry["target_version"] or "-", entry["action"] or "-",
            what.get(entry["decision"], entry["decision"])))
    return lines


def results_of(hostvars, hosts):
    """The result of every host of the list, by host: its result this run, or
    "not reached" for a host that the run ended before (a later batch)."""
    _defined(hostvars, hosts)
    results = {}
    for host in hosts:
        result = hostvars[host].get("zorbex_result")
        if not (isinstance(result, dict) and result.get("outcome")):
            result = _result(host, None, NOT_REACHED, "the rollout ended before the host's batch",
                             [])
        results[host] = result
    return results


def rollout_ends(hostvars, batch, hosts):
    """Whether the batch is the rollout's last: it holds the last host, or one of
    its hosts failed or was not reached, which stops the rollout."""
    _defined(hostvars, batch, hosts)
    if hosts and hosts[-1] in batch:
        return True
    return any((hostvars[host].get("zorbex_result") or {}).get("outcome") in ("failed", UNREACHABLE)
               for host in batch)


def rollout_summary(results, hosts):
    """The fleet summary of a rollout: one row per adapter of the hosts that have
    a result, then the hosts burnt, already current, skipped and failed with
    the reasons, and those awaiting a reboot."""
    _defined(results, hosts)
    header = ("HOST", "ADAPTER", "PRODUCT", "BEFORE", "TARGET", "AFTER", "OUTCOME")
    rows = []
    groups = {"burnt": [], "current": [], "planned": [], "skipped": [], "failed": [],
              UNREACHABLE: [], "reboot": [], "unreached": []}
    for host in hosts:
        result = results.get(host)
        if not isinstance(result, dict) or result.get("outcome") in (None, NOT_REACHED):
            groups["unreached"].append(host)
            continue
        for adapter in result["adapters"]:
            rows.append((host, adapter["address"], adapter["name"] or "-",
                         adapter["old_version"] or "-", adapter["target_version"] or "-",
                         adapter["new_version"] or "-", adapter["outcome"]))
        outcome = result["outcome"]
        if outcome in ("skipped", "failed", "planned", UNREACHABLE):
            groups[outcome].append("%s (%s)" % (host, result["reason"]))
        elif outcome in ("burnt", "current"):
            groups[outcome].append(host)
        if result["reboot_pending"]:
            groups["reboot"].append(host)
    lines = []
    if rows:
        lines += table_lines(header, rows)
        lines.append("")
    labels = [("burnt", "burnt"), ("current", "already current"), ("planned", "would burn"),
              ("skipped", "skipped"), ("failed", "failed"), (UNREACHABLE, UNREACHABLE),
              ("reboot", "awaiting reboot"),
              ("unreached", "not reached")]
    for key, label in labels:
        if groups[key] or key in ("burnt", "failed", "reboot"):
            lines.append("%s: %s" % (label, ", ".join(groups[key]) or "none"))
    return "\n".join(lines) + "\n"


class FilterModule:
    def filters(self):
        return {
            "zorbex_discovery_result": _booted(discovery_result),
            "zorbex_applied_result": _booted(applied_result),
            "zorbex_rebooted_result": _booted(rebooted_result, found_at=1),
            "zorbex_rollout_summary": rollout_summary,
            "zorbex_apply_decision": apply_decision,
            "zorbex_plan_lines": plan_lines,
            "zorbex_results_of": results_of,
            "zorbex_rollout_ends": rollout_ends,
            "zorbex_with_discovery": with_discovery,
        }
