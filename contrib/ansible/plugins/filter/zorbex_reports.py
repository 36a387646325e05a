# Filters of the collection tolvane.zorbex that read discovery reports on the
# control node: the adapters a report lists, the approval of the adapters an
# apply burns, and the fleet summary table.
#
# A report is read with the reader that the modules use
# (zorbex_run.device_values): every `device` element is one adapter, its
# elements are found by name, and an element's value is its `value`
# attribute. zorbex -u burns an adapter whose `action` is exactly "upgrade",
# "rewrite" or "downgrade"; "Nothing" leaves it alone, and it refuses, whole
# and before anything is burnt, a report with any other action or not laid
# out as zorbex -d writes it.

import functools
import json
import os
import time
from xml.etree import ElementTree

from ansible.errors import AnsibleFilterError
from ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_run import device_values
from ansible_collections.tolvane.zorbex.plugins.plugin_utils.zorbex_filters import (
    require_defined, table_lines)

BURN_ACTIONS = ("upgrade", "rewrite", "downgrade")
NOTHING = "Nothing"

_defined = functools.partial(require_defined, "zorbex filters")


def _parse(text):
    _defined(text)
    try:
        return ElementTree.fromstring(text.encode("utf-8") if isinstance(text, str) else text)
    except ElementTree.ParseError as error:
        raise AnsibleFilterError("the discovery report is not well-formed XML: %s" % error)


def _asks_for_burn(action):
    return action in BURN_ACTIONS


def _words(setting, name):
    """A list setting given as a list or as comma-separated text."""
    _defined(setting)
    if setting is None:
        return []
    if isinstance(setting, str):
        setting = setting.split(",")
    if not isinstance(setting, (list, tuple)):
        raise AnsibleFilterError("%s must be a list or comma-separated text" % name)
    return [str(word).strip() for word in setting if str(word).strip()]


def _approved_actions(actions):
    words = _words(actions, "zorbex_approved_actions")
    for word in words:
        if word not in BURN_ACTIONS:
            raise AnsibleFilterError(
                "zorbex_approved_actions: %r is none of %s" % (word, ", ".join(BURN_ACTIONS)))
    return words


class _Approval:
    """Which hosts and adapters zorbex_approve and zorbex_approved_actions let an apply burn."""

    def __init__(self, approve, actions):
        entries = _words(approve, "zorbex_approve")
        # No host can be called "all": Ansible keeps the name for its group of every host.
        self.everything = "all" in entries
        self.hosts = set()
        self.adapters = set()
        if not self.everything:
            for entry in entries:
                host, dummy, address = entry.partition("/")
                if address:
                    self.adapters.add((host, address.lower()))
                else:
                    self.hosts.add(host)
        self.actions = _approved_actions(actions)

    def host(self, host):
        return self.everything or host in self.hosts or any(
            approved == host for approved, dummy in self.adapters)

    def adapter(self, host, address, action):
        named = (self.everything or host in self.hosts
                 or (host, address.lower()) in self.adapters)
        return named and any(word in action for word in self.actions)


def approve_problems(approve, hosts, reports_dir, found=None):
    """What is wrong with zorbex_approve: each entry that names no host of hosts
    (the inventory), and each HOST/ADDRESS whose host's report lists no
    adapter at ADDRESS: HOST.xml in reports_dir, or, after a check, the
    report it found there now (found, as fleet_summary reads it). Empty when
    nothing is."""
    _defined(approve, hosts, reports_dir)
    found = _found_reports(found)
    approval = _Approval(approve, list(BURN_ACTIONS))
    known = set(hosts)
    problems = []
    for host in sorted(approval.hosts | {host for host, dummy in approval.adapters}):
        if host not in known:
            problems.append("zorbex_approve names %s, which is no host of the inventory" % host)
    for host, address in sorted(approval.adapters):
        if host not in known:
            continue
        text = _last_discovery(host, reports_dir, found)[1]
        if text is None:
            continue
        try:
            addresses = {device["address"].lower() for device in report_devices(text)}
        except AnsibleFilterError:
            continue
        if address not in addresses:
            problems.append("zorbex_approve names %s/%s, but the report of %s lists no adapter "
                            "at %s" % (host, address, host, address))
    return problems


def unknown_settings(variables, known):
    """The names of the variables that start with zorbex_ but are none of known
    (a misspelt setting would otherwise be ignored), sorted."""
    _defined(variables, known)
    return sorted(name for name in variables
                  if str(name).startswith("zorbex_") and name not in set(known))


def report_devices(text):
    """The adapters of a discovery report: one dict per `device`, in report order."""
    devices = []
    for device in _parse(text).iter("device"):
        values = device_values(device)
        actions = values["actions"]
        devices.append({
            "address": values["address"],
            "product": values["name"],
            "psid": values["psid"],
            "installed": values["installed"],
            "available": values["available"],
            "action": actions[0] if actions else "",
            # zorbex marks an adapter for a burn when any of its actions asks.
            "asks_for_burn": any(_asks_for_burn(action) for action in actions),
        })
    return devices


def host_approved(host, approve):
    """Whether zorbex_approve names the host (or one of its adapters)."""
    return _Approval(approve, list(BURN_ACTIONS)).host(host)


def approve_report(text, host, approve, actions):
    """The report an apply pushes to the host: every adapter that is not approved
    has its action set to "Nothing". Returns the report text, the addresses it
    burns and the addresses it holds back, the targets (address to the version
    the report names) of those it burns, and the plan: per adapter its address,
    name, installed and target version, action and decision (burn, held or
    nothing)."""
    _defined(host)
    approval = _Approval(approve, actions)
    root = _parse(text)
    burn, held, plan, targets = [], [], [], {}
    in_device = set()
    for device in root.iter("device"):
        values = device_values(device)
        address, actions_asked = values["address"], values["actions"]
        actions_of_device = list(device.iter("action"))
        in_device.update(id(action) for action in actions_of_device)
        entry = {"address": address, "name": values["name"], "psid": values["psid"],
                 "old_version": values["installed"], "target_version": values["available"],
                 "action": actions_asked[0] if actions_asked else ""}
        plan.append(entry)
        if not any(_asks_for_burn(action) for action in actions_asked):
            entry["decision"] = "nothing"
            continue
        if all(approval.adapter(host, address, action)
               for action in actions_asked if _asks_for_burn(action)):
            burn.append(address)
            targets[address.lower()] = entry["target_version"]
            entry["decision"] = "burn"
            continue
        held.append(address)
        entry["decision"] = "held"
        for action in actions_of_device:
            _set_value(action, NOTHING)
    # zorbex refuses a report with an action outside every device; none that
    # asks for a burn is pushed all the same.
    for action in root.iter("action"):
        if id(action) not in in_device:
            _set_value(action, NOTHING)
    report = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              + ElementTree.tostring(root, encoding="unicode") + "\n")
    return {"report": report, "burn": burn, "held": held, "targets": targets, "plan": plan}


def _set_value(element, value):
    if "value" in element.attrib or not element.attrib:
        element.set("value", value)
    else:
        element.set(next(iter(element.attrib)), value)


def host_result_file(path):
    """The result HOST.json that the last playbook left for a host; empty when
    there is none or it cannot be read."""
    try:
        with open(path, "r", encoding="utf-8") as saved:
            result = json.load(saved)
    except (OSError, ValueError):
        return {}
    return result if isinstance(result, dict) else {}


def earlier_result(host, reports_dir):
    """The filter form of host_result_file: the result of HOST in reports_dir."""
    _defined(host, reports_dir)
    return host_result_file(os.path.join(reports_dir, "%s.json" % host))


def _last_discovery(host, reports_dir, found):
    """What the fleet summary shows of a host: the outcome and reason of its
    last discovery, and the report whose adapters it lists (None without
    one). A check's findings (found) tell what each host has now; without
    them the result HOST.json and the report HOST.xml that the last run left
    in reports_dir tell. A host not reached now keeps its earlier report,
    returned with its date (else None). Last, why the report cannot be read
    (else None)."""
    path = os.path.join(reports_dir, "%s.xml" % host)
    if found:
        result = found["results"].get(host) or {}
        # A host that wrote no report has none, or an empty text.
        text = found["reports"].get(host) or None
    else:
        result = host_result_file(os.path.join(reports_dir, "%s.json" % host))
        text = None
    if result.get("stage") != "discover":
        result = result.get("discovery") or {}
    earlier = None
    if result.get("outcome") == "unreachable" and os.path.isfile(path):
        earlier = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(os.path.getmtime(path)))
    if text is None and (earlier or not found) and os.path.isfile(path):
        try:
            with open(path, "rb") as report:
                text = report.read()
        except OSError as error:
            return result, None, earlier, str(error)
    return result, text, earlier, None


def _found_reports(found):
    """A check's findings as _last_discovery reads them, or None without any."""
    _defined(found)
    if not found:
        return None
    if not (isinstance(found, dict) and isinstance(found.get("results"), dict)
            and isinstance(found.get("reports"), dict)):
        raise AnsibleFilterError("found must be a dict of results and reports by host")
    return found


def fleet_summary(hosts, reports_dir, approve, actions, found=None):
    """The fleet summary: one row per host and adapter of the hosts' reports,
    with what an apply does to the adapter. The reports are HOST.xml in
    reports_dir, or, after a check, what it found on each host now: found
    holds its results and the reports it read, by host."""
    _defined(hosts, reports_dir)
    found = _found_reports(found)
    approval = _Approval(approve, actions)
    header = ("HOST", "ADAPTER", "PRODUCT", "PSID", "INSTALLED", "AVAILABLE", "ACTION", "APPLY")
    rows, missing, unreadable = [], [], []
    counts = {"burn": 0, "held": 0, "-": 0}
    skipped, failed, unreachable = [], [], []
    reported = 0
    for host in hosts:
        result, text, earlier, problem = _last_discovery(host, reports_dir, found)
        if result.get("outcome") == "unreachable":
            # A report left by an earlier discovery is shown, and said to be old.
            stale = "; report of %s, host not reached now" % earlier if earlier else ""
            unreachable.append("%s (%s%s)" % (host, result.get("reason", ""), stale))
        try:
            devices = None if text is None else report_devices(text)
        except AnsibleFilterError as error:
            problem = str(error)
        if problem:
            unreadable.append("%s (%s)" % (host, problem))
            continue
        if devices is None:
            if result.get("outcome") == "skipped":
                skipped.append("%s (%s)" % (host, result.get("reason", "")))
            elif result.get("outcome") == "failed":
                failed.append("%s (%s)" % (host, result.get("reason", "")))
            elif result.get("outcome") != "unreachable":
                missing.append(host)
            continue
        # An earlier report of a host not reached now is shown, not counted.
        reported += result.get("outcome") != "unreachable"
        for device in devices:
            if not device["asks_for_burn"]:
                apply = "-"
            elif approval.adapter(host, device["address"], device["action"]):
                apply = "burn"
            else:
                apply = "held"
            counts[apply] += 1
            rows.append((host, device["address"], device["product"] or "-", device["psid"],
                         device["installed"], device["available"] or "-", device["action"],
                         apply))
    lines = table_lines(header, rows)
    lines.append("")
    lines.append("%d of %d hosts reported %d adapters: %d to burn, %d held, %d with nothing to do"
                 % (reported, len(hosts), len(rows), counts["burn"], counts["held"], counts["-"]))
    if skipped:
        lines.append("skipped: " + ", ".join(skipped))
    if failed:
        lines.append("failed: " + ", ".join(failed))
    if unreachable:
        lines.append("unreachable: " + ", ".join(unreachable))
    if missing:
        lines.append("no report (tolvane.zorbex.discover not run): " + ", ".join(missing))
    if unreadable:
        lines.append("unreadable report: " + ", ".join(unreadable))
    lines.append("burn: tolvane.zorbex.apply burns it; held: not approved (zorbex_approve, "
                 "zorbex_approved_actions)")
    return "\n".join(lines) + "\n"


class FilterModule:
    def filters(self):
        return {
            "zorbex_host_approved": host_approved,
            "zorbex_approve_report": approve_report,
            "zorbex_fleet_summary": fleet_summary,
            "zorbex_earlier_result": earlier_result,
            "zorbex_approve_problems": approve_problems,
            "zorbex_unknown_settings": unknown_settings,
        }
