# The Python of the collection tolvane.zorbex: the report filters (approval, the report an
# apply pushes, the fleet summary), how the modules tell a discovery's and an
# apply's outcome, and the hosts' results and the rollout's fleet summary.
# Run: python3 -m unittest discover -s contrib/ansible/tests/unit/plugins -p 'test_*.py',
# or ansible-test units in the collection laid out under ansible_collections/.

import hashlib
import json
import os
import random
import shutil
import string
import subprocess
import sys
import tarfile
import tempfile
import types
import unittest
from unittest import mock
from xml.etree import ElementTree

from ansible.errors import AnsibleConnectionFailure, AnsibleFilterError

try:
    # Under ansible-test units the collection is importable by its own names.
    from ansible_collections.tolvane.zorbex.plugins.module_utils import zorbex_run as run
    from ansible_collections.tolvane.zorbex.plugins.module_utils import zorbex_push as push
    from ansible_collections.tolvane.zorbex.plugins.action import zorbex_pack as pack
    from ansible_collections.tolvane.zorbex.plugins.action import zorbex_discover as discover_action
    from ansible_collections.tolvane.zorbex.plugins.modules import zorbex_apply as apply_module
    from ansible_collections.tolvane.zorbex.plugins.modules import zorbex_discover as discover_module
    from ansible_collections.tolvane.zorbex.plugins.filter import zorbex_reports as reports
    from ansible_collections.tolvane.zorbex.plugins.filter import zorbex_results as results
except ImportError:
    # From the checkout (role_test.sh): the plugins' folders on the path, and the
    # collection's module_utils and plugin_utils under the full names they import.
    PLUGINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "plugins")
    sys.path[:0] = [os.path.join(PLUGINS, folder)
                    for folder in ("filter", "modules", "module_utils", "plugin_utils")]
    import zorbex_filters  # noqa: E402
    import zorbex_run as run  # noqa: E402
    sys.modules["ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_run"] = run
    sys.modules["ansible_collections.tolvane.zorbex.plugins.plugin_utils.zorbex_filters"] = \
        zorbex_filters
    import zorbex_push as push  # noqa: E402
    sys.modules["ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_push"] = push
    import zorbex_discover as discover_module  # noqa: E402
    # The actions' names are those of their modules' in modules/ as well.

    def _action(name):
        path = os.path.join(PLUGINS, "action", name + ".py")
        action = types.ModuleType(name + "_action")
        action.__file__ = path
        with open(path, encoding="utf-8") as source:
            exec(compile(source.read(), path, "exec"), action.__dict__)  # pylint: disable=exec-used
        return action

    pack = _action("zorbex_pack")
    discover_action = _action("zorbex_discover")
    import zorbex_apply as apply_module  # noqa: E402
    import zorbex_reports as reports  # noqa: E402
    import zorbex_results as results  # noqa: E402


def device(address, action, installed="1.2.3", available="1.2.4"):
    return f"""
        <device>
            <device_id value="{address}"/>
            <product_id value="Example adapter"/>
            <fw_item>
                <type value="ROM"/>
                <firmware_id value="MT_0000000008"/>
                <version value="{available}"/>
                <active_version value="{installed}"/>
                <action value="{action}"/>
            </fw_item>
        </device>"""


def report(*devices, before=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<qv_rom_discovery version="2.0.0.0">'
            + before + "<devices>" + "".join(devices) + "</devices></qv_rom_discovery>\n")


def versions_of(text):
    return [(next(d.iter("version")).get("value"), next(d.iter("active_version")).get("value"))
            for d in ElementTree.fromstring(text.encode()).iter("device")]


def actions_of(text):
    return [(next(d.iter("device_id")).get("value"), [a.get("value") for a in d.iter("action")])
            for d in ElementTree.fromstring(text.encode()).iter("device")]


class ApprovalTest(unittest.TestCase):
    # Actions as zorbex -u reads them: a burn when the action is one of the
    # three words exactly; any other text asks for none (and zorbex refuses
    # the report).
    REPORT = report(device("0000:05:00.0", "upgrade"),
                    device("0000:06:00.0", "rewrite", available="1.2.3"),
                    device("0000:07:00.0", "downgrade", installed="1.3.0"),
                    device("0000:08:00.0", "Nothing"),
                    device("0000:09:00.0", "upgrade-now", available="1.10.0"),
                    device("0000:0a:00.0", "Upgrade"), before='<version value="1.0.0"/>')

    def test_what_is_burnt_and_what_is_held(self):
        cases = [
            ("all", ["upgrade"], ["0000:05:00.0"], ["0000:06:00.0", "0000:07:00.0"]),
            ("all", "upgrade,rewrite,downgrade", ["0000:05:00.0", "0000:06:00.0", "0000:07:00.0"],
             []),
            (["web1"], ["upgrade", "rewrite"], ["0000:05:00.0", "0000:06:00.0"],
             ["0000:07:00.0"]),
            ("web1/0000:05:00.0", ["upgrade"], ["0000:05:00.0"], ["0000:06:00.0", "0000:07:00.0"]),
            ("web1/0000:0A:00.0,web1/0000:05:00.0", ["upgrade"], ["0000:05:00.0"],
             ["0000:06:00.0", "0000:07:00.0"]),
            ("web2", ["upgrade"], [], ["0000:05:00.0", "0000:06:00.0", "0000:07:00.0"]),
            ([], ["upgrade"], [], ["0000:05:00.0", "0000:06:00.0", "0000:07:00.0"]),
        ]
        for approve, actions, burn, held in cases:
            with self.subTest(approve=approve, actions=actions):
                plan = reports.approve_report(self.REPORT, "web1", approve, actions)
                self.assertEqual(plan["burn"], burn)
                self.assertEqual(plan["held"], held)
                written = dict(actions_of(plan["report"]))
                for address in held:
                    self.assertEqual(written[address], ["Nothing"])
                # zorbex -u burns the version the report names on the firmware it
                # shows installed: the approval changes actions only.
                self.assertEqual(versions_of(plan["report"]), versions_of(self.REPORT))
                for address in burn:
                    self.assertEqual(written[address], dict(actions_of(self.REPORT))[address])
                # What the pushed report burns is exactly the plan's burn list.
                self.assertEqual(reports.approve_report(plan["report"], "web1", "all",
                                                        "upgrade,rewrite,downgrade")["burn"], burn)

    def test_an_action_outside_every_device_never_reaches_zorbex(self):
        text = report(device("0000:05:00.0", "Nothing"), before='<action value="upgrade"/>')
        plan = reports.approve_report(text, "web1", "all", ["upgrade"])
        self.assertEqual(plan["burn"], [])
        self.assertNotIn('"upgrade"', plan["report"])

    def test_every_action_of_a_device_counts(self):
        # zorbex refuses a device with two actions; held back, each is Nothing.
        text = report(device("0000:05:00.0", "Nothing").replace(
            "</fw_item>", '<action value="rewrite"/></fw_item>'))
        plan = reports.approve_report(text, "web1", "all", ["upgrade"])
        self.assertEqual(plan["held"], ["0000:05:00.0"])
        self.assertEqual(actions_of(plan["report"]), [("0000:05:00.0", ["Nothing", "Nothing"])])

    def test_hosts_named(self):
        for approve, host, named in [("all", "web1", True), (["all"], "web1", True),
                                     ("web1", "web1", True), ("web1/0000:05:00.0", "web1", True),
                                     ("web10", "web1", False), ("", "web1", False),
                                     (None, "web1", False)]:
            with self.subTest(approve=approve, host=host):
                self.assertEqual(reports.host_approved(host, approve), named)

    def test_refused_settings_and_reports(self):
        with self.assertRaises(AnsibleFilterError):
            reports.approve_report(self.REPORT, "web1", "all", ["Upgrade"])
        with self.assertRaises(AnsibleFilterError):
            reports.approve_report(self.REPORT, "web1", {"web1": True}, ["upgrade"])
        with self.assertRaises(AnsibleFilterError):
            reports.approve_report(self.REPORT[:-30], "web1", "all", ["upgrade"])


class FleetSummaryTest(unittest.TestCase):
    def test_rows_and_the_hosts_without_a_readable_report(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "web1.xml"), "w") as out:
                out.write(report(device("0000:05:00.0", "upgrade"),
                                 device("0000:06:00.0", "Nothing", available="")))
            with open(os.path.join(folder, "web2.xml"), "w") as out:
                out.write("<qv_rom_discovery>")
            summary = reports.fleet_summary(["web1", "web2", "web3"], folder, "web1", ["upgrade"])
        lines = summary.splitlines()
        self.assertEqual(lines[0].split(), ["HOST", "ADAPTER", "PRODUCT", "PSID", "INSTALLED",
                                            "AVAILABLE", "ACTION", "APPLY"])
        self.assertEqual(lines[2].split(), ["web1", "0000:05:00.0", "Example", "adapter",
                                            "MT_0000000008", "1.2.3", "1.2.4", "upgrade", "burn"])
        self.assertEqual(lines[3].split(), ["web1", "0000:06:00.0", "Example", "adapter",
                                            "MT_0000000008", "1.2.3", "-", "Nothing", "-"])
        self.assertIn("1 of 3 hosts reported 2 adapters: 1 to burn, 0 held, 1 with nothing to do",
                      lines)
        self.assertIn("no report (tolvane.zorbex.discover not run): web3", lines)
        self.assertTrue(any(line.startswith("unreadable report: web2 (") for line in lines))

    def test_an_unreachable_host_and_its_earlier_report(self):
        with tempfile.TemporaryDirectory() as folder:
            for host in ("web1", "web2"):
                with open(os.path.join(folder, host + ".json"), "w") as out:
                    json.dump(results.unreachable_result({"unreachable": True, "msg": "refused"},
                                                         host, "discover"), out)
            with open(os.path.join(folder, "web1.xml"), "w") as out:
                out.write(report(device("0000:05:00.0", "upgrade")))
            os.utime(os.path.join(folder, "web1.xml"), (0, 0))
            lines = reports.fleet_summary(["web1", "web2"], folder, "all", ["upgrade"]).splitlines()
            # An earlier report that cannot be read: the host is both, and counted once.
            with open(os.path.join(folder, "web2.xml"), "w") as out:
                out.write("<qv_rom_discovery>")
            os.utime(os.path.join(folder, "web2.xml"), (0, 0))
            damaged = reports.fleet_summary(["web1", "web2"], folder, "all", ["upgrade"])
        self.assertIn("0 of 2 hosts reported 1 adapters: 1 to burn, 0 held, 0 with nothing to do",
                      lines)
        self.assertIn("unreachable: web1 (host not reached: refused; report of 1970-01-01 00:00 UTC,"
                      " host not reached now), web2 (host not reached: refused)", lines)
        lines = damaged.splitlines()
        self.assertIn("0 of 2 hosts reported 1 adapters: 1 to burn, 0 held, 0 with nothing to do",
                      lines)
        self.assertTrue(any(line.startswith("unreachable: web1 (") and line.endswith(
            "web2 (host not reached: refused; report of 1970-01-01 00:00 UTC, host not reached "
            "now)") for line in lines), lines)
        self.assertTrue(any(line.startswith("unreadable report: web2 (") for line in lines), lines)

    def test_approvals_that_name_nothing_there(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "web1.xml"), "w") as out:
                out.write(report(device("0000:05:00.0", "upgrade")))
            cases = [
                ("all", []),
                ("web1,web2/0000:01:00.0,web1/0000:05:00.0", []),
                ("web9", ["zorbex_approve names web9, which is no host of the inventory"]),
                ("web1/0000:06:00.0", ["zorbex_approve names web1/0000:06:00.0, but the report of "
                                       "web1 lists no adapter at 0000:06:00.0"]),
            ]
            for approve, problems in cases:
                with self.subTest(approve=approve):
                    self.assertEqual(reports.approve_problems(approve, ["web1", "web2"], folder),
                                     problems)

    def test_hosts_without_a_report_are_named_with_their_discovery(self):
        with tempfile.TemporaryDirectory() as folder:
            saved = {
                "web1": {"stage": "discover", "outcome": "skipped", "reason": results.NO_ADAPTERS},
                # An apply since then carries the discovery's outcome.
                "web2": {"stage": "apply", "outcome": "failed", "reason": "no report",
                         "discovery": {"outcome": "failed", "reason": "zorbex -d ended with status 1"}},
                "web3": "not a result",
            }
            for host, result in saved.items():
                with open(os.path.join(folder, host + ".json"), "w") as out:
                    json.dump(result, out)
            lines = reports.fleet_summary(["web1", "web2", "web3"], folder, "all",
                                          ["upgrade"]).splitlines()
        self.assertIn("0 of 3 hosts reported 0 adapters: 0 to burn, 0 held, 0 with nothing to do",
                      lines)
        self.assertIn("skipped: web1 (no adapter of this maker on the host)", lines)
        self.assertIn("failed: web2 (zorbex -d ended with status 1)", lines)
        self.assertIn("no report (tolvane.zorbex.discover not run): web3", lines)

    def test_a_check_sums_up_what_it_found_on_the_hosts_now(self):
        # What the last real run left: reports (and results) that the check
        # must not show as what the hosts have now.
        with tempfile.TemporaryDirectory() as folder:
            for host in ("web1", "web2", "web3"):
                with open(os.path.join(folder, host + ".xml"), "w") as out:
                    out.write(report(device("0000:05:00.0", "upgrade")))
                with open(os.path.join(folder, host + ".json"), "w") as out:
                    json.dump({"stage": "discover", "outcome": "reported", "reason": ""}, out)
            os.utime(os.path.join(folder, "web3.xml"), (0, 0))
            found = {
                "results": {
                    "web1": {"stage": "discover", "outcome": "reported", "reason": ""},
                    "web2": {"stage": "discover", "outcome": "failed",
                             "reason": "zorbex -d ended with status 4"},
                    "web3": results.unreachable_result(
                        {"unreachable": True, "msg": "refused"}, "web3", "discover"),
                    "web4": {"stage": "discover", "outcome": "skipped",
                             "reason": results.NO_ADAPTERS},
                },
                "reports": {"web1": report(device("0000:05:00.0", "Nothing", installed="1.2.4"),
                                           device("0000:06:00.0", "upgrade")),
                            "web2": None, "web3": "", "web4": ""},
            }
            hosts = ["web1", "web2", "web3", "web4"]
            lines = reports.fleet_summary(hosts, folder, "all", ["upgrade"], found).splitlines()
            problems = [reports.approve_problems("web1/0000:06:00.0", hosts, folder, checked)
                        for checked in (found, {})]
        self.assertEqual([line.split()[:2] + line.split()[-4:] for line in lines[2:5]], [
            ["web1", "0000:05:00.0", "1.2.4", "1.2.4", "Nothing", "-"],
            ["web1", "0000:06:00.0", "1.2.3", "1.2.4", "upgrade", "burn"],
            ["web3", "0000:05:00.0", "1.2.3", "1.2.4", "upgrade", "burn"]])
        self.assertEqual(lines[5:10], [
            "",
            "1 of 4 hosts reported 3 adapters: 2 to burn, 0 held, 1 with nothing to do",
            "skipped: web4 (no adapter of this maker on the host)",
            "failed: web2 (zorbex -d ended with status 4)",
            "unreachable: web3 (host not reached: refused; report of 1970-01-01 00:00 UTC, host "
            "not reached now)"])
        # The approval is checked against the reports the summary shows.
        self.assertEqual(problems, [[], ["zorbex_approve names web1/0000:06:00.0, but the report "
                                         "of web1 lists no adapter at 0000:06:00.0"]])


def _run_document_schema():
    """zorbex's schema of its run document, where the checkout around the
    collection has it and jsonschema is installed; else None."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                        "docs", "run-document.schema.json")
    try:
        import jsonschema
        with open(path) as source:
            return jsonschema, json.load(source)
    except (ImportError, OSError):
        return None


RUN_DOCUMENT_SCHEMA = _run_document_schema()


def run_document(mode, exit_status, *adapters, errors=(), lock="taken", **extra):
    """A run document of zorbex --json, as docs/run-document.schema.json lays it
    out; checked against that schema where it is at hand."""
    if mode in ("discover", "apply_report"):
        extra.setdefault("report", "r.xml")
    document = dict({"format_version": 1, "zorbex_version": "1.4.0", "host": "web1",
                     "mode": mode, "exit_status": exit_status, "lock": lock,
                     "adapters": list(adapters), "errors": list(errors)}, **extra)
    if RUN_DOCUMENT_SCHEMA:
        jsonschema, schema = RUN_DOCUMENT_SCHEMA
        jsonschema.validate(document, schema)
    return document


def listed(address, installed="1.2.3", offered=("1.2.4",), running=None, read=True, **extra):
    """One adapter of a run document; extra: recommended_action, outcome, reason, burn
    (an outcome comes with a reason, empty unless given, and a burn, null unless given)."""
    if "outcome" in extra:
        extra = dict({"reason": "", "burn": None}, **extra)
    return dict({"address": address, "product": "Example adapter",
                 "pci_ids": {"vendor": "15b3", "device": "1017", "subsystem_vendor": "15b3",
                             "subsystem_device": "0006"},
                 "psid": "MT_0000000008" if read else None, "read": read,
                 "installed_version": installed if read else None, "running_version": running,
                 "offered_versions": list(offered)}, **extra)


SHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"


def burn(before, target, after, running_after=None):
    return {"image": "./nic_fw/fw-%s.bin" % target, "sha256": SHA256, "version_before": before,
            "version_target": target, "version_after": after, "running_after": running_after,
            "started": "2026-12-19T07:30:00Z", "duration_ms": 1250}


class ModuleFailed(Exception):
    def __init__(self, result):
        super().__init__(result["msg"])
        self.result = result


class ModuleExited(Exception):
    def __init__(self, result):
        super().__init__(result.get("msg"))
        self.result = result


class FakeModule:
    """Runs nothing: answers each command with the next (status, stdout, stderr)
    and records it. As the AnsibleModule of a module's main(), it takes params."""

    def __init__(self, answers, params=None, check_mode=False):
        self.answers = list(answers)
        self.commands = []
        self.params = params
        self.check_mode = check_mode
        self._diff = False

    def fail_json(self, **result):
        raise ModuleFailed(result)

    def exit_json(self, **result):
        raise ModuleExited(result)

    def run_command(self, argv, cwd=None):
        self.commands.append(argv)
        status, stdout, stderr = self.answers.pop(0)
        if isinstance(stdout, dict):
            stdout = json.dumps(stdout)
        return status, stdout, stderr


class RunDocumentTest(unittest.TestCase):
    def test_documents_the_collection_does_not_read(self):
        good = run_document("discover", 0)
        cases = [
            ("", "wrote no run document on standard output"),
            ("  \n", "wrote no run document on standard output"),
            ("zorbex 1.3 (banner)\n", "wrote no run document on standard output (not JSON: "),
            ("[1]", "wrote no run document on standard output (a JSON list, not an object)"),
            (json.dumps(dict(good, format_version=2)),
             "wrote a run document of format_version 2, which this collection does not read "
             "(it reads format_version 1)"),
            (json.dumps({k: v for k, v in good.items() if k != "format_version"}),
             "wrote a run document of format_version null, which"),
            (json.dumps(dict(good, errors=None)), "wrote a run document without a valid errors"),
            (json.dumps(dict(good, exit_status=True)),
             "wrote a run document without a valid exit_status"),
        ]
        for stdout, problem in cases:
            with self.subTest(stdout=stdout):
                document, found = run.read_document(stdout)
                self.assertIsNone(document)
                self.assertTrue(found.startswith(problem), found)
        self.assertEqual(run.read_document(json.dumps(good) + "\n"), (good, None))

    def test_without_a_document_zorbexs_standard_error_is_quoted(self):
        with tempfile.TemporaryDirectory() as folder:
            for stderr, quoted in [("zorbex: unknown option --json\nusage: zorbex ...\n",
                                    "; its standard error: zorbex: unknown option --json usage: "
                                    "zorbex ..."),
                                   ("", "; its standard error is empty")]:
                with self.subTest(stderr=stderr):
                    module = FakeModule([(1, "", stderr)])
                    ran = run.run_zorbex(module, "zorbex --trace", folder, "-d", "r.xml")
                    self.assertEqual(module.commands, [["zorbex", "--trace", "-d", "r.xml",
                                                        "--json"]])
                    self.assertEqual(ran["failure"], "zorbex -d --json ended with status 1 and "
                                     "wrote no run document on standard output (is it older "
                                     "than --json, or did it crash?)" + quoted)
                    self.assertIsNone(ran["document"])

    def test_errors_by_adapter_with_the_tools_own_words(self):
        kept = {"/tmp/dataAbC123": "-E- Burning FW image failed:  the flash did not take it.\n"}
        document = run_document("apply_report", 2, errors=[
            "zorbex: Upgrade failed; /tmp/dataAbC123",
            "zorbex: 0000:06:00.0 shows firmware 1.2.3 after the burn of fw.bin; expected 1.2.4",
            "zorbex: Upgrade failed; /tmp/dataGone00",
            # Only the files of zorbex's own name pattern are ever read.
            "zorbex: cannot write /tmp/database-backup.log",
            "zorbex: Error at read_NIC_FW_xml_file"])
        self.assertEqual(run.errors_of(document, read_kept=lambda path: run.one_line(
            kept.get(path, ""))), (
            {"0000:06:00.0": ["zorbex: 0000:06:00.0 shows firmware 1.2.3 after the burn of "
                              "fw.bin; expected 1.2.4"]},
            ["zorbex: Upgrade failed; /tmp/dataAbC123 (the firmware tool: -E- Burning FW image "
             "failed: the flash did not take it.)",
             "zorbex: Upgrade failed; /tmp/dataGone00",
             "zorbex: cannot write /tmp/database-backup.log",
             "zorbex: Error at read_NIC_FW_xml_file"]))

    def test_a_kept_output_is_a_regular_file_never_a_link(self):
        with tempfile.TemporaryDirectory() as folder:
            kept, link = os.path.join(folder, "kept"), os.path.join(folder, "link")
            with open(kept, "w") as out:
                out.write("-E- failed\n" + "x" * (2 * run.KEPT_OUTPUT_CHARS))
            os.symlink(kept, link)
            self.assertEqual(len(run._kept_output(kept)), run.KEPT_OUTPUT_CHARS)
            self.assertEqual(run._kept_output(link), "")
            self.assertEqual(run._kept_output(folder), "")
            self.assertEqual(run._kept_output(os.path.join(folder, "gone")), "")


class DiscoverTest(unittest.TestCase):
    def discover(self, *answer):
        with tempfile.TemporaryDirectory() as folder:
            module = FakeModule([answer])
            found = run.discover(module, "zorbex", folder, "r.xml")
            self.assertEqual(module.commands, [["zorbex", "-d", "r.xml", "--json"]])
            return found

    def test_the_adapters_of_the_document(self):
        found = self.discover(0, run_document(
            "discover", 0,
            listed("0000:05:00.0", offered=["1.2.4", "1.2.10"], recommended_action="upgrade"),
            listed("0000:06:00.0", installed="1.2.4", running="1.2.3", offered=[],
                   recommended_action="Nothing"),
            report="r.xml"), "")
        self.assertEqual(found["adapters"], [
            {"address": "0000:05:00.0", "name": "Example adapter", "psid": "MT_0000000008",
             "installed": "1.2.3", "running": None, "available": "1.2.10", "action": "upgrade"},
            {"address": "0000:06:00.0", "name": "Example adapter", "psid": "MT_0000000008",
             "installed": "1.2.4", "running": "1.2.3", "available": None, "action": "Nothing"}])
        self.assertIsNone(found["failure"])
        self.assertEqual(found["document"]["report"], "r.xml")

    def test_no_adapter_of_this_maker_is_not_a_failure(self):
        found = self.discover(2, run_document("discover", 2), "")
        self.assertTrue(found["no_adapters"])
        self.assertIsNone(found["failure"])

    def test_failures(self):
        unread = "zorbex: Firmware version or PSID of 0000:05:00.0 could not be read"
        busy = "zorbex: another zorbex run (process 42) is working on this server"
        cases = [
            # An adapter of the maker that zorbex could not read is no "none here":
            # the document lists it, and names it among the errors.
            ((2, run_document("discover", 2, listed("0000:05:00.0", read=False),
                              errors=[unread]), unread + "\n"),
             "zorbex -d ended with status 2: " + unread),
            ((2, run_document("discover", 2, errors=["zorbex: xml_discovery_report: Failed to "
                                                     "save r.xml"]), ""),
             "zorbex -d ended with status 2: zorbex: xml_discovery_report: Failed to save r.xml"),
            ((4, run_document("discover", 4, lock="busy", errors=[busy]), busy + "\n"),
             "zorbex -d ended with status 4: " + busy),
            # Without errors in the document, its standard error tells.
            ((1, run_document("discover", 1, lock="not_reached"),
              "ERROR: Unable to open nic_fw/NICFWData.xml\n"),
             "zorbex -d ended with status 1: ERROR: Unable to open nic_fw/NICFWData.xml"),
            ((2, run_document("discover", 2, listed("0000:05:00.0")), ""),
             "zorbex -d ended with status 2"),
            ((0, dict(run_document("discover", 0), format_version=2), ""),
             "zorbex -d --json ended with status 0 and wrote a run document of format_version 2"),
            ((134, "", "Aborted\n"), "zorbex -d --json ended with status 134 and wrote no run "
                                     "document"),
        ]
        for answer, failure in cases:
            with self.subTest(failure=failure):
                found = self.discover(*answer)
                self.assertFalse(found["no_adapters"])
                self.assertIsNone(found["adapters"])
                self.assertTrue(found["failure"].startswith(failure), found["failure"])

    class ReportingModule(FakeModule):
        """A module whose zorbex -d writes its report where the command line says."""

        def run_command(self, argv, cwd=None):
            with open(os.path.join(cwd, argv[2]), "w") as out:
                out.write("<qv_rom_discovery/>")
            return super().run_command(argv, cwd)

    def run_module(self, check_mode):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "r.xml"), "w") as out:
                out.write("<qv_rom_discovery>kept</qv_rom_discovery>")
            module = self.ReportingModule(
                [(0, run_document("discover", 0, listed("0000:05:00.0")), "")],
                check_mode=check_mode, params={
                    "command": "zorbex", "chdir": folder, "report": "r.xml",
                    "boot_id_command": None, "archive": None})
            with mock.patch.object(discover_module, "AnsibleModule", lambda **_: module):
                with self.assertRaises(ModuleExited) as exited:
                    discover_module.main()
            with open(os.path.join(folder, "r.xml")) as kept:
                return exited.exception.result, module.commands[0], folder, kept.read()

    def test_the_module_keeps_the_report_and_a_check_writes_none_in_the_working_folder(self):
        result, argv, folder, kept = self.run_module(check_mode=False)
        self.assertEqual(argv, ["zorbex", "-d", "r.xml", "--json"])
        self.assertEqual((result["report_text"], result["changed"], result["msg"], kept),
                         ("<qv_rom_discovery/>", False, "1 adapter(s) reported",
                          "<qv_rom_discovery/>"))
        # A check returns the report it wrote elsewhere, and removes it.
        result, argv, folder, kept = self.run_module(check_mode=True)
        report = argv[2]
        self.assertTrue(os.path.isabs(report) and not report.startswith(folder + os.sep), argv)
        self.assertEqual(os.path.basename(report), "r.xml")
        self.assertFalse(os.path.exists(os.path.dirname(report)))
        self.assertEqual((result["report_text"], result["changed"], len(result["adapters"]), kept),
                         ("<qv_rom_discovery/>", False, 1, "<qv_rom_discovery>kept</qv_rom_discovery>"))

    def test_a_check_that_would_push_the_archive_first_is_skipped(self):
        found = {"would_push": True, "changed": True, "adapters": [], "no_adapters": False,
                 "failure": None, "exit_status": None,
                 "msg": "check mode: the archive would be pushed first; zorbex -d not run"}
        result = results.discovery_result(found, "web1")
        self.assertEqual((result["outcome"], result["reason"], result["adapters"]),
                         ("skipped", found["msg"], []))

    def test_a_working_folder_that_is_not_there_fails_before_zorbex_runs(self):
        module = FakeModule([])
        with self.assertRaisesRegex(ModuleFailed, "^chdir /nonexistent: no such folder on the host$"):
            run.discover(module, "zorbex", "/nonexistent", "r.xml")
        self.assertEqual(module.commands, [])


class ArchiveModule(FakeModule):
    """A module on a host whose commands (tar, apt-get) really run, or, for
    apt-get, answer with the next answer; sha1 as AnsibleModule's."""

    def run_command(self, argv, cwd=None, environ_update=None):
        if argv[0] == "tar":
            done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, check=False)
            self.commands.append(argv[:1])
            return done.returncode, done.stdout, done.stderr
        return super().run_command(argv, cwd)

    @staticmethod
    def sha1(path):
        with open(path, "rb") as source:
            return hashlib.sha1(source.read()).hexdigest()


class ArchiveTest(unittest.TestCase):
    """The archive of the repository and the program on a host: compared by
    checksum, unpacked and installed only when it was sent, kept last."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        packed = os.path.join(self.folder, "packed")
        os.makedirs(os.path.join(packed, "nic_fw"))
        for name, text in (("nic_fw/NICFWData.xml", "<firmware/>"), (".zorbex-program", "#!/bin/sh\n")):
            with open(os.path.join(packed, name), "w") as out:
                out.write(text)
        self.sent = os.path.join(self.folder, "sent.tar")
        subprocess.run(["tar", "--create", "--file=" + self.sent, "--directory=" + packed, "."],
                       check=True)
        self.chdir = os.path.join(self.folder, "host", "srv")
        self.kept = os.path.join(self.chdir, ".zorbex-repository.tar")
        self.program = os.path.join(self.folder, "zorbex")

    def params(self, sent=None, **extra):
        return dict({"chdir": self.chdir, "archive": "reports/.zorbex-repository.tar",
                     "_archive_checksum": ArchiveModule.sha1(self.sent), "_archive_src": sent,
                     "program": ".zorbex-program", "program_dest": self.program,
                     "package": None}, **extra)

    def test_a_host_without_the_archive_or_with_another_asks_for_it(self):
        module = ArchiveModule([])
        for kept in (None, b"an older archive"):
            with self.subTest(kept=kept):
                if kept:
                    os.makedirs(self.chdir, exist_ok=True)
                    with open(self.kept, "wb") as out:
                        out.write(kept)
                with self.assertRaises(ModuleExited) as exited:
                    push.push_archive(module, self.params())
                self.assertTrue(exited.exception.result["archive_stale"])
        self.assertEqual(module.commands, [])

    def test_the_archive_sent_is_unpacked_installed_and_then_kept(self):
        module = ArchiveModule([(0, "", "")])
        self.assertTrue(push.push_archive(module, self.params(self.sent, package=".zorbex-program")))
        self.assertEqual(module.commands[0], ["tar"])
        self.assertEqual(module.commands[1][:2], ["apt-get", "install"])
        self.assertEqual(module.commands[1][-1], os.path.join(self.chdir, ".zorbex-program"))
        self.assertTrue(os.path.isfile(os.path.join(self.chdir, "nic_fw", "NICFWData.xml")))
        self.assertEqual(os.stat(self.program).st_mode & 0o777, 0o755)
        self.assertEqual(ArchiveModule.sha1(self.kept), ArchiveModule.sha1(self.sent))
        # The next discovery finds it there: nothing runs, nothing is pushed.
        module = ArchiveModule([])
        self.assertFalse(push.push_archive(module, self.params()))
        self.assertEqual(module.commands, [])
        self.assertFalse(push.push_archive(module, self.params(archive=None)))

    def test_a_push_that_fails_keeps_no_archive_so_the_next_one_pushes_again(self):
        # (The damaged archive last: the case damages the one sent.)
        cases = [("package", [(100, "", "E: Unsupported file given on commandline\n")],
                  "^cannot install the package .*: apt-get ended with status 100: E: Unsupported"),
                 ("damaged", [], "^cannot unpack the archive into .*: tar ended with status 2")]
        for case, answers, message in cases:
            with self.subTest(case=case):
                params = self.params(self.sent)
                if case == "damaged":
                    with open(self.sent, "r+b") as out:
                        out.truncate(100)
                else:
                    params["package"] = "nic_fw/NICFWData.xml"
                with self.assertRaisesRegex(ModuleFailed, message):
                    push.push_archive(ArchiveModule(answers), params)
                self.assertFalse(os.path.exists(self.kept))


class PackTest(unittest.TestCase):
    """The archive made on the control node: the same bytes for the same files,
    whoever owns them and whenever it is packed, so that its checksum tells."""

    def test_the_same_files_pack_to_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            repository = os.path.join(folder, "repository")
            os.makedirs(os.path.join(repository, "nic_fw"))
            for name in ("nic_fw/mstflint", "nic_fw/NICFWData.xml", "getmlnxinfo"):
                with open(os.path.join(repository, name), "w") as out:
                    out.write(name)
            os.chmod(os.path.join(repository, "nic_fw/mstflint"), 0o755)
            program = os.path.join(folder, "zorbex")
            shutil.copy(os.path.join(repository, "getmlnxinfo"), program)
            dest = os.path.join(folder, "reports", "archive.tar")
            os.makedirs(os.path.dirname(dest))
            self.assertTrue(pack.pack_if_changed(dest, repository, {".zorbex-program": program}))
            first = os.stat(dest)
            self.assertFalse(pack.pack_if_changed(dest, repository, {".zorbex-program": program}))
            self.assertEqual(os.stat(dest).st_ino, first.st_ino)
            with tarfile.open(dest) as archive:
                members = archive.getmembers()
            self.assertEqual([member.name for member in members],
                             [".", "./getmlnxinfo", "./nic_fw", "./nic_fw/NICFWData.xml",
                              "./nic_fw/mstflint", ".zorbex-program"])
            self.assertEqual({(member.uid, member.gid, member.uname, member.gname)
                              for member in members}, {(0, 0, "", "")})
            self.assertEqual(members[4].mode, 0o755)
            # A file changed on the control node makes another archive.
            with open(os.path.join(repository, "getmlnxinfo"), "a") as out:
                out.write("v2")
            self.assertTrue(pack.pack_if_changed(dest, repository, {".zorbex-program": program}))
            self.assertEqual(os.listdir(os.path.dirname(dest)), ["archive.tar"])


class VerifyTest(unittest.TestCase):
    def test_outcomes_come_from_the_document(self):
        said = {"0000:05:00.0": ["zorbex: 0000:05:00.0 shows firmware 1.0.0 after the burn"]}
        # the document's adapter -> outcome, new_version, reason
        cases = [
            (listed("0000:05:00.0", "1.0.0", outcome="burnt",
                    burn=burn("1.0.0", "2.0.0", "2.0.0", running_after="1.0.0")),
             "burnt", "2.0.0", None),
            (listed("0000:05:00.0", "2.0.0", outcome="current", reason="already at 2.0.0"),
             "current", "2.0.0", None),
            # zorbex's word alone does not do: the version it read back must be the target.
            (listed("0000:05:00.0", "1.0.0", outcome="burnt", burn=burn("1.0.0", "2.0.0", None)),
             "failed", None, "zorbex burnt it, but read no version back afterwards, not 2.0.0"),
            (listed("0000:05:00.0", "1.0.0", outcome="current"), "failed", "1.0.0",
             "zorbex found it current at 1.0.0, not at 2.0.0"),
            (listed("0000:05:00.0", "1.0.0", outcome="failed", reason="verification failed",
                    burn=burn("1.0.0", "2.0.0", "1.0.0")), "failed", "1.0.0",
             "zorbex failed to burn it (verification failed)"),
            (listed("0000:05:00.0", "1.0.0", outcome="refused", reason="the report is stale"),
             "failed", "1.0.0", "zorbex refused to burn it (the report is stale)"),
            (listed("0000:05:00.0", outcome="not read", read=False), "failed", None,
             "zorbex could not read it"),
            (listed("0000:05:00.0", "1.0.0", outcome="skipped", reason="not reached"), "failed",
             "1.0.0", "zorbex skipped it (not reached)"),
            (listed("0000:05:00.0", "1.0.0"), "failed", None, "zorbex -u tells no outcome for it"),
            (listed("0000:06:00.0", "1.0.0", outcome="burnt", burn=burn("1.0.0", "2.0.0", "2.0.0")),
             "failed", None, "zorbex -u does not report it"),
        ]
        for listed_adapter, outcome, new, reason in cases:
            with self.subTest(listed=listed_adapter):
                document = run_document("apply_report", 0, listed_adapter)
                adapters = apply_module.verify({"0000:05:00.0": "2.0.0"}, document, said)
                self.assertEqual((adapters[0]["outcome"], adapters[0]["new_version"]),
                                 (outcome, new))
                if reason is None:
                    self.assertNotIn("reason", adapters[0])
                else:
                    self.assertEqual(adapters[0]["reason"], "; ".join([reason] + said[
                        "0000:05:00.0"]))
        burnt = apply_module.verify({"0000:05:00.0": "2.0.0"}, run_document(
            "apply_report", 0, cases[0][0]), {})[0]
        self.assertEqual((burnt["old_version"], burnt["running_version"], burnt["image"],
                          burnt["sha256"], burnt["burn_started"], burnt["burn_duration_ms"]),
                         ("1.0.0", "1.0.0", "./nic_fw/fw-2.0.0.bin", SHA256,
                          "2026-12-19T07:30:00Z", 1250))

    def test_a_run_that_ends_badly_fails_even_when_every_adapter_is_verified(self):
        adapters = apply_module.verify({"0000:05:00.0": "2.0.0"}, run_document(
            "apply_report", 0, listed("0000:05:00.0", "1.0.0", outcome="burnt",
                                      burn=burn("1.0.0", "2.0.0", "2.0.0"))), {})
        self.assertIsNone(apply_module.problem_of(0, adapters, []))
        self.assertEqual(apply_module.problem_of(2, adapters, ["zorbex: x"]),
                         "zorbex -u ended with status 2; zorbex: x")


class ApplyModuleTest(unittest.TestCase):
    """zorbex_apply's main() over the answers of a fake zorbex."""

    def apply(self, *answers, check_mode=False):
        with tempfile.TemporaryDirectory() as folder:
            module = FakeModule(answers, check_mode=check_mode, params={
                "command": "zorbex", "chdir": folder, "boot_id_command": None,
                "report": "reviewed.xml", "targets": {"0000:05:00.0": "1.2.4"},
                "installed_report": "installed.xml"})
            with mock.patch.object(apply_module, "AnsibleModule", lambda **_: module):
                try:
                    apply_module.main()
                except ModuleExited as exited:
                    return "exited", exited.result, module.commands
                except ModuleFailed as failed:
                    return "failed", failed.result, module.commands
        raise AssertionError("the module neither exited nor failed")

    def test_a_verified_burn(self):
        how, result, commands = self.apply((0, run_document(
            "apply_report", 0,
            listed("0000:05:00.0", outcome="burnt", burn=burn("1.2.3", "1.2.4", "1.2.4", "1.2.3")),
            listed("0000:06:00.0", outcome="skipped", reason="its action is Nothing"),
            report="reviewed.xml"), ""))
        self.assertEqual(commands, [["zorbex", "-u", "reviewed.xml", "--json"]])
        self.assertEqual((how, result["changed"], result["burnt"], result["reboot_required"]),
                         ("exited", True, 1, True))
        self.assertEqual(result["msg"], "1 adapter(s) burnt (0000:05:00.0 1.2.3 -> 1.2.4), "
                         "verified by zorbex; the new firmware is loaded at the next reboot")
        self.assertEqual([(a["address"], a["sha256"]) for a in result["adapters"]],
                         [("0000:05:00.0", SHA256)])
        self.assertEqual(result["document"]["mode"], "apply_report")

    def test_a_failed_burn_in_the_tools_words(self):
        fd, kept = None, None
        for dummy in range(100):
            kept = "/tmp/data" + "".join(random.choice(string.ascii_letters) for dummy in range(6))
            try:
                fd = os.open(kept, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                break
            except FileExistsError:
                continue
        self.addCleanup(os.unlink, kept)
        os.write(fd, b"-E- Burning FW image failed: the flash did not take the write.\n")
        os.close(fd)
        how, result, dummy = self.apply((2, run_document(
            "apply_report", 2,
            listed("0000:05:00.0", outcome="failed", reason="the firmware tool failed",
                   burn=burn("1.2.3", "1.2.4", None)),
            errors=["zorbex: Upgrade failed; " + kept]), ""))
        self.assertEqual(how, "failed")
        self.assertEqual(result["msg"], "zorbex -u ended with status 2; 0000:05:00.0: zorbex "
                         "failed to burn it (the firmware tool failed); zorbex: Upgrade failed; "
                         + kept + " (the firmware tool: -E- Burning FW image failed: the flash "
                         "did not take the write.)")
        self.assertEqual(result["problem"], result["msg"])
        self.assertEqual([(a["outcome"], a["new_version"]) for a in result["adapters"]],
                         [("failed", None)])

    def test_runs_that_burnt_nothing_or_tell_nothing(self):
        busy = "zorbex: another zorbex run (process 42) is working on this server"
        cases = [
            ((4, run_document("apply_report", 4, lock="busy", errors=[busy]), busy + "\n"),
             "nothing burnt: zorbex -u ended with status 4: " + busy),
            ((1, run_document("apply_report", 1, lock="refused", errors=["zorbex: lock refused"]),
              ""), "nothing burnt: zorbex -u ended with status 1: zorbex: lock refused"),
            # Without a document nothing tells what was burnt.
            ((139, "", "Segmentation fault\n"),
             "zorbex -u --json ended with status 139 and wrote no run document on standard "
             "output (is it older than --json, or did it crash?); its standard error: "
             "Segmentation fault; what it burnt is not known: run tolvane.zorbex.discover"),
        ]
        for answer, msg in cases:
            with self.subTest(msg=msg):
                how, result, dummy = self.apply(answer)
                self.assertEqual((how, result["msg"], result["burnt"]), ("failed", msg, 0))
                self.assertEqual(result["problem"], msg)

    def test_check_mode_asks_the_host_and_burns_nothing(self):
        how, result, commands = self.apply((0, run_document(
            "discover", 0, listed("0000:05:00.0", recommended_action="upgrade")), ""),
            check_mode=True)
        self.assertEqual((how, result["changed"], result["would_burn"]), ("exited", True, 1))
        self.assertEqual(commands[0][:2] + commands[0][3:], ["zorbex", "-d", "--json"])
        self.assertTrue(commands[0][2].endswith("/installed.xml"))
        how, result, dummy = self.apply((2, run_document("discover", 2), ""), check_mode=True)
        self.assertEqual((how, result["msg"]),
                         ("failed", "nothing would be burnt: " + run.NO_ADAPTERS))


class CheckPlanTest(unittest.TestCase):
    BEFORE = {"rc": 0, "document": None,
              "adapters": [{"address": "0000:05:00.0", "installed": "1.2.3", "running": None},
                           {"address": "0000:06:00.0", "installed": "1.2.4", "running": None}]}

    def test_the_plan_is_what_the_host_has_now(self):
        cases = [
            ({"0000:05:00.0": "1.2.4"}, True, "would burn 1 adapter(s)", ["would burn"]),
            ({"0000:06:00.0": "1.2.4"}, False,
             "nothing to burn; 1 adapter(s) have their target version already", ["current"]),
            ({"0000:07:00.0": "1.2.4"}, False,
             "0000:07:00.0: zorbex -d does not report it; nothing to burn; 0 adapter(s) have "
             "their target version already", ["failed"]),
        ]
        for targets, changed, msg, outcomes in cases:
            with self.subTest(msg=msg):
                plan = apply_module.check_plan(targets, self.BEFORE, False)
                self.assertEqual((plan["changed"], plan["msg"]), (changed, msg))
                self.assertEqual([a["outcome"] for a in plan["adapters"]], outcomes)
                self.assertNotIn("diff", plan)

    def test_the_diff_per_adapter(self):
        plan = apply_module.check_plan({"0000:05:00.0": "1.2.4", "0000:06:00.0": "1.2.4"},
                                       self.BEFORE, True)
        self.assertEqual(plan["diff"], {
            "before": "before: 0000:05:00.0 1.2.3\nbefore: 0000:06:00.0 1.2.4\n",
            "after": "after: 0000:05:00.0 1.2.4\nafter: 0000:06:00.0 1.2.4\n"})
        result = results.applied_result(plan, "web1", reports.approve_report(
            report(device("0000:05:00.0", "upgrade"), device("0000:06:00.0", "upgrade", "1.2.4")),
            "web1", "all", ["upgrade"])["plan"])
        self.assertEqual((result["stage"], result["outcome"], result["reason"]),
                         ("check", "planned", "would burn 1 adapter(s)"))
        self.assertEqual([a["outcome"] for a in result["adapters"]], ["would burn", "current"])


class ResultsTest(unittest.TestCase):
    REPORT = report(device("0000:05:00.0", "upgrade"), device("0000:06:00.0", "Nothing"))

    def plan(self, approve="all"):
        return reports.approve_report(self.REPORT, "web1", approve, ["upgrade"])

    def test_what_an_apply_does_before_it_burns(self):
        no_adapters = {"stage": "discover", "outcome": "skipped", "reason": results.NO_ADAPTERS}
        failed = {"stage": "apply", "outcome": "failed", "reason": "no report",
                  "discovery": {"outcome": "failed", "reason": "status 1"}}
        held = reports.approve_report(self.REPORT, "web1", "web1", ["rewrite"])
        nothing_to_burn = reports.approve_report(report(device("0000:06:00.0", "Nothing")),
                                                 "web1", "all", ["upgrade"])
        cases = [
            (False, {}, {}, False, "skipped", "not approved: zorbex_approve does not name it"),
            (True, no_adapters, {}, False, "skipped", results.NO_ADAPTERS),
            (True, failed, {}, False, "failed", "no report: its discovery failed: status 1"),
            (True, {}, {}, False, "failed", "no report web1.xml: run tolvane.zorbex.discover first"),
            (True, {}, held, False, "skipped", "nothing approved to burn (1 adapter(s) held)"),
            (True, {}, nothing_to_burn, False, "skipped",
             "nothing to burn: no adapter's action asks for a burn"),
        ]
        for approved, earlier, plan, check, outcome, reason in cases:
            with self.subTest(reason=reason):
                result = results.apply_decision("web1", approved, earlier, plan, check)
                self.assertEqual((result["outcome"], result["reason"]), (outcome, reason))
        # With something to burn the host is asked, in check mode as well.
        for check in (False, True):
            self.assertEqual(results.apply_decision("web1", True, {}, self.plan(), check), {})

    def test_an_applied_result_and_the_reboot_check(self):
        applied = {"adapters": [{"address": "0000:05:00.0", "old_version": "1.2.3",
                                 "new_version": "1.2.4", "running_version": "1.2.3",
                                 "target_version": "1.2.4", "outcome": "burnt",
                                 "image": "./nic_fw/fw.bin", "sha256": SHA256,
                                 "burn_started": "2026-12-19T07:30:00Z", "burn_duration_ms": 0}],
                   "burnt": 1, "problem": None, "msg": "1 adapter(s) burnt", "rc": 0}
        result = results.applied_result(applied, "web1", self.plan()["plan"])
        self.assertEqual((result["outcome"], result["reboot_pending"]), ("burnt", True))
        self.assertEqual([(a["address"], a["outcome"], a["new_version"]) for a in result["adapters"]],
                         [("0000:05:00.0", "burnt", "1.2.4"), ("0000:06:00.0", "nothing", None)])
        # The verified burn's facts, and null for the adapter that was not burnt.
        self.assertEqual([(a["running_version"], a["image"], a["sha256"], a["burn_started"],
                           a["burn_duration_ms"]) for a in result["adapters"]],
                         [("1.2.3", "./nic_fw/fw.bin", SHA256, "2026-12-19T07:30:00Z", 0),
                          (None, None, None, None, None)])
        # The layout of a saved result: its schema, time, zorbex's status, each PSID.
        self.assertEqual((result["schema_version"], result["exit_status"]), (2, 0))
        self.assertRegex(result["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual([a["psid"] for a in result["adapters"]], ["MT_0000000008"] * 2)
        back = {"adapters": [{"address": "0000:05:00.0", "installed": "1.2.4", "running": None}],
                "failure": None}
        rebooted = results.rebooted_result(result, back)
        self.assertEqual((rebooted["outcome"], rebooted["reboot_pending"]), ("burnt", False))
        self.assertIsNone(rebooted["adapters"][0]["running_version"])
        for installed, running, reason in [
                ("1.2.3", None, "0000:05:00.0: after the reboot it has 1.2.3, not 1.2.4"),
                # The flash has it, but the reboot did not load it.
                ("1.2.4", "1.2.3", "0000:05:00.0: after the reboot it still runs 1.2.3, not 1.2.4")]:
            back["adapters"][0].update(installed=installed, running=running)
            rebooted = results.rebooted_result(result, back)
            self.assertEqual((rebooted["outcome"], rebooted["reason"]), ("failed", reason))
        # A module that could not run at all is a failure, not an empty success.
        self.assertEqual(results.applied_result({"msg": "python not found"}, "web1",
                                                self.plan()["plan"])["outcome"], "failed")

    def test_a_saved_result_carries_the_discovery_and_a_pending_reboot(self):
        discovered = results.discovery_result({"adapters": [], "failure": None}, "web1")
        burnt = {"stage": "apply", "outcome": "burnt", "reboot_pending": True,
                 "reboot_pending_boot_id": "boot-1",
                 "adapters": [{"address": "0000:05:00.0", "reboot_pending": True}],
                 "discovery": {"outcome": "reported", "reason": "1 adapter(s) reported"}}
        skipped = results.skipped_result("not approved: zorbex_approve does not name it", "web1",
                                         self.plan()["plan"])
        cases = [
            ("a first discovery", discovered, None, False,
             {"outcome": "reported", "reason": "0 adapter(s) reported"}),
            ("the same boot", dict(skipped, boot_id="boot-1"), burnt, True, burnt["discovery"]),
            ("a boot id not read", skipped, burnt, True, burnt["discovery"]),
            ("a discovery of the same boot", dict(discovered, boot_id="boot-1"), burnt, True,
             {"outcome": "reported", "reason": "0 adapter(s) reported"}),
            # Only a new boot id, or the check after a reboot, ends the wait.
            ("a new boot", dict(skipped, boot_id="boot-2"), burnt, False, burnt["discovery"]),
            ("the reboot's check", dict(skipped, stage="reboot"), burnt, False, burnt["discovery"]),
        ]
        for case, result, earlier, pending, discovery in cases:
            with self.subTest(case=case):
                saved = results.with_discovery(result, earlier)
                self.assertEqual(saved["reboot_pending"], pending)
                self.assertEqual(saved["discovery"], discovery)
        saved = results.with_discovery(skipped, burnt)
        self.assertEqual([a["reboot_pending"] for a in saved["adapters"]], [True, False])
        # A burn now waits from the boot it was made in.
        burnt_now = dict(results.applied_result(
            {"adapters": [{"address": "0000:05:00.0", "old_version": "1.2.3",
                           "new_version": "1.2.4", "target_version": "1.2.4",
                           "outcome": "burnt"}], "burnt": 1, "problem": None, "msg": ""},
            "web1", self.plan()["plan"]), boot_id="boot-3")
        self.assertEqual(results.with_discovery(burnt_now, None)["reboot_pending_boot_id"], "boot-3")

    def test_a_discovery_that_cannot_reach_the_host_fails_its_task(self):
        task = mock.MagicMock(args={"chdir": "/srv/firmware", "report": "r.xml"}, async_val=0,
                              check_mode=False)
        action = discover_action.ActionModule(task, mock.MagicMock(), mock.MagicMock(),
                                              mock.MagicMock(), mock.MagicMock(), mock.MagicMock())
        refused = AnsibleConnectionFailure("Failed to connect to the host via ssh: ssh: connect "
                                           "to host 127.0.0.11 port 22:\nConnection refused")
        with mock.patch.object(action, "_execute_module", side_effect=refused):
            found = action.run(task_vars={})
        said = ("host not reached: Failed to connect to the host via ssh: ssh: connect to host "
                "127.0.0.11 port 22: Connection refused")
        self.assertEqual((found["failed"], found["reached"], found["msg"], found["adapters"]),
                         (True, False, said, []))
        self.assertNotIn("unreachable", found)
        result = results.discovery_result(found, "web1")
        self.assertEqual((result["outcome"], result["reason"]), ("unreachable", said))
        # After a reboot, the failure that a rescue keeps.
        rebooted = results.rebooted_result(dict(result, adapters=[]), found)
        self.assertEqual((rebooted["outcome"], rebooted["reason"]),
                         ("unreachable", "after the reboot: " + said))

    def test_an_unreachable_host_ends_the_rollout(self):
        unreachable = {"unreachable": True, "msg": "Failed to connect to the host via ssh"}
        self.assertEqual(results.discovery_result(unreachable, "web1")["outcome"], "unreachable")
        applied = results.applied_result(unreachable, "web1", self.plan()["plan"])
        self.assertEqual((applied["outcome"], applied["reason"]),
                         ("unreachable", "host not reached: Failed to connect to the host via ssh"))
        hostvars = {"web1": {"zorbex_result": applied}, "web2": {}, "web3": {}}
        self.assertTrue(results.rollout_ends(hostvars, ["web1"], ["web1", "web2", "web3"]))
        self.assertFalse(results.rollout_ends({"web2": {}}, ["web2"], ["web1", "web2", "web3"]))
        every = results.results_of(hostvars, ["web1", "web2", "web3"])
        self.assertEqual([every[host]["outcome"] for host in ("web1", "web2", "web3")],
                         ["unreachable", "not reached", "not reached"])
        self.assertEqual(results.rollout_summary(every, ["web1", "web2", "web3"]).splitlines()[-3:], [
            "unreachable: web1 (host not reached: Failed to connect to the host via ssh)",
            "awaiting reboot: none", "not reached: web2, web3"])

    def test_the_fleet_summary_of_a_rollout(self):
        burnt = results.applied_result(
            {"adapters": [{"address": "0000:05:00.0", "old_version": "1.2.3",
                           "new_version": "1.2.4", "target_version": "1.2.4",
                           "outcome": "burnt"}], "burnt": 1, "problem": None, "msg": ""},
            "web1", self.plan()["plan"])
        summary = results.rollout_summary({
            "web1": burnt,
            "web2": results.skipped_result(results.NO_ADAPTERS, "web2"),
            "web3": results.failed_result("zorbex -u ended with status 2", "web3"),
            "web4": None}, ["web1", "web2", "web3", "web4"])
        self.assertEqual(summary.splitlines()[-5:], [
            "burnt: web1",
            "skipped: web2 (no adapter of this maker on the host)",
            "failed: web3 (zorbex -u ended with status 2)",
            "awaiting reboot: web1",
            "not reached: web4"])
        self.assertEqual(summary.splitlines()[2].split(),
                         ["web1", "0000:05:00.0", "Example", "adapter", "1.2.3", "1.2.4", "1.2.4",
                          "burnt"])


if __name__ == "__main__":
    unittest.main()
