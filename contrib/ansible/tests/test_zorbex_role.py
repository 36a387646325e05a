# The zorbex role's own Python: the report filters (approval, the report an
# apply pushes, the fleet summary) and how zorbex_apply reads a run's outcome.
# Run: python3 -m unittest discover -s contrib/ansible/tests -p 'test_*.py'

import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from ansible.errors import AnsibleFilterError

ROLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "roles", "zorbex")
sys.path[:0] = [os.path.join(ROLE, "filter_plugins"), os.path.join(ROLE, "library")]

import zorbex_apply as apply_module  # noqa: E402
import zorbex_reports as reports  # noqa: E402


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
    # Actions as zorbex -u reads them: a burn when the text contains one of the
    # three words, case-sensitively.
    REPORT = report(device("0000:05:00.0", "upgrade"),
                    device("0000:06:00.0", "rewrite", available="1.2.3"),
                    device("0000:07:00.0", "downgrade", installed="1.3.0"),
                    device("0000:08:00.0", "Nothing"),
                    device("0000:09:00.0", "upgrade-now", available="1.10.0"),
                    device("0000:0a:00.0", "Upgrade"), before='<version value="1.0.0"/>')

    def test_what_is_burnt_and_what_is_held(self):
        cases = [
            ("all", ["upgrade"], ["0000:05:00.0", "0000:09:00.0"],
             ["0000:06:00.0", "0000:07:00.0"]),
            ("all", "upgrade,rewrite,downgrade",
             ["0000:05:00.0", "0000:06:00.0", "0000:07:00.0", "0000:09:00.0"], []),
            (["web1"], ["upgrade", "rewrite"], ["0000:05:00.0", "0000:06:00.0", "0000:09:00.0"],
             ["0000:07:00.0"]),
            ("web1/0000:05:00.0", ["upgrade"], ["0000:05:00.0"],
             ["0000:06:00.0", "0000:07:00.0", "0000:09:00.0"]),
            ("web1/0000:0A:00.0,web1/0000:09:00.0", ["upgrade"], ["0000:09:00.0"],
             ["0000:05:00.0", "0000:06:00.0", "0000:07:00.0"]),
            ("web2", ["upgrade"], [],
             ["0000:05:00.0", "0000:06:00.0", "0000:07:00.0", "0000:09:00.0"]),
            ([], ["upgrade"], [], ["0000:05:00.0", "0000:06:00.0", "0000:07:00.0", "0000:09:00.0"]),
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
        # zorbex selects a device once any of its actions asks for a burn.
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
        self.assertIn("no report (discovery failed or not run): web3", lines)
        self.assertTrue(any(line.startswith("unreadable report: web2 (") for line in lines))


class ApplyOutcomeTest(unittest.TestCase):
    OLD = "[INFO]      [Fri Dec 18 09:00:00 2026] MAC              Upgrade SUCCESS\n\n"
    SUCCESS = "[INFO]      [Fri Dec 18 10:00:00 2026] MAC              Upgrade SUCCESS\n\n"
    FAILED = "[ERROR]     [Fri Dec 18 10:00:01 2026] Upgrade failed\n /tmp/dataAbCdEf\n\n"
    MISMATCH = ("[ERROR]     [Fri Dec 18 10:00:01 2026] Fimware upgrade on this device is not "
                "supported\n /tmp/dataAbCdEf\n\n")
    UNKNOWN = ("[ERROR]     [Fri Dec 18 10:00:00 2026] For 0000:08:00.0 no matching firmware "
               "file in XML\n\n")
    ALREADY = ("[INFO]      [Fri Dec 18 10:00:00 2026] read_discovery_report: 0000:05:00.0 "
               "already has firmware 16.35.2000; nothing to do\n\n")
    STALE = ("[ERROR]     [Fri Dec 18 10:00:00 2026] read_discovery_report: The report is stale "
             "for 0000:06:00.0: it was made with firmware 16.35.1012 installed, the adapter now "
             "has 16.36.1000; not burnt\n\n")
    NO_IMAGE = ("[ERROR]     [Fri Dec 18 10:00:00 2026] read_discovery_report: "
                "nic_fw/NICFWData.xml has no firmware image of version 16.34.1000 for "
                "0000:06:00.0\n\n")
    UNREADABLE = ("[ERROR]     [Fri Dec 18 10:00:00 2026] read_discovery_report: Unable to read "
                  "the installed firmware of 0000:06:00.0; not burnt\n\n")
    ALL_FAILED = ("[ERROR]     [Fri Dec 18 10:00:00 2026] read_discovery_report: Error at "
                  "read_NIC_FW_xml_file\n\n")

    def events(self, before, added):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "mstflint.log")
            with open(log, "w") as out:
                out.write(before)
            offset = apply_module.log_size(log)
            with open(log, "a") as out:
                out.write(added)
            return apply_module.new_events(log, offset)

    def test_only_the_events_of_this_run_are_read(self):
        self.assertEqual(self.events(self.OLD, self.SUCCESS + self.FAILED), [
            "[INFO]      [Fri Dec 18 10:00:00 2026] MAC              Upgrade SUCCESS",
            "[ERROR]     [Fri Dec 18 10:00:01 2026] Upgrade failed\n /tmp/dataAbCdEf"])
        self.assertEqual(apply_module.new_events("/nonexistent/mstflint.log", 0), [])

    def test_a_log_replaced_during_the_run_is_read_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "mstflint.log")
            with open(log, "w") as out:
                out.write(self.SUCCESS)
            self.assertEqual(len(apply_module.new_events(log, 10_000)), 1)

    def test_outcomes(self):
        # (status, events added, burns asked for)
        #   -> (burnt, already done, failed burns, adapters not burnt, failed)
        cases = [
            (0, self.SUCCESS, 1, 1, 0, 0, 0, False),
            (0, self.SUCCESS + self.SUCCESS, 2, 2, 0, 0, 0, False),
            (0, self.UNKNOWN + self.SUCCESS, 1, 1, 0, 0, 0, False),
            (2, self.FAILED, 1, 0, 0, 1, 0, True),
            (2, self.SUCCESS + self.MISMATCH, 2, 1, 0, 1, 0, True),
            (0, self.SUCCESS + self.FAILED, 2, 1, 0, 1, 0, True),
            (0, self.UNKNOWN + self.SUCCESS, 2, 1, 0, 0, 0, True),
            (1, "", 1, 0, 0, 0, 0, True),
            # An adapter already at the report's version (applied before) is done.
            (0, self.ALREADY, 1, 0, 1, 0, 0, False),
            (0, self.ALREADY + self.SUCCESS, 2, 1, 1, 0, 0, False),
            # zorbex leaves an adapter alone and may still end with 0 when
            # another one was burnt; the apply fails all the same.
            (0, self.STALE + self.SUCCESS, 2, 1, 0, 0, 1, True),
            (0, self.ALREADY + self.NO_IMAGE, 2, 0, 1, 0, 1, True),
            (2, self.UNREADABLE + self.ALL_FAILED, 1, 0, 0, 0, 1, True),
        ]
        for status, added, burns, burnt, already, failed_burns, not_burnt, failed in cases:
            with self.subTest(status=status, added=added, burns=burns):
                outcome = apply_module.outcome(status, self.events(self.OLD, added), burns)
                self.assertEqual(outcome[0], burnt)
                self.assertEqual(outcome[1], already)
                self.assertEqual(len(outcome[2]), failed_burns)
                self.assertEqual(len(outcome[3]), not_burnt)
                self.assertEqual(outcome[4] is not None, failed)

    def test_the_failure_message_names_what_zorbex_logged(self):
        message = apply_module.outcome(0, self.events("", self.STALE + self.SUCCESS), 2)[4]
        self.assertTrue(message.startswith("1 approved adapter(s) were not burnt (a stale "
                                           "report, "), message)
        self.assertIn("mstflint.log: ", message)
        self.assertIn("The report is stale for 0000:06:00.0: it was made with firmware "
                      "16.35.1012 installed, the adapter now has 16.36.1000; not burnt", message)


if __name__ == "__main__":
    unittest.main()
