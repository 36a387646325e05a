# What the modules of the collection tolvane.zorbex share: running zorbex on the
# host, the events a run added to its log mstflint.log, and the adapters a
# discovery report lists.
#
# What was burnt is never read from the log: the modules run zorbex -d and
# compare the installed versions it reports. The log only lends its words to a
# failure: zorbex's [ERROR] events, and the firmware tool's own output of a
# failed burn, which zorbex keeps in the file the event names.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import functools
import os
import re
import shlex
import xml.etree.ElementTree as ElementTree

LOG = "mstflint.log"
TAGS = ("[INFO]", "[WARNING]", "[ERROR]")
# "[ERROR]     [Fri Dec 18 10:00:01 2026] text"
EVENT = re.compile(r"^\[(INFO|WARNING|ERROR)\]\s+\[[^\]]*\]\s?(.*)$", re.S)
# "Burn of IMAGE into ADDRESS ended: ..." names the adapter of the event after it.
BURN_ENDED = re.compile(r"^Burn of .* into (\S+) ended: ")
BURN_FAILED = ("Upgrade failed", "Fimware upgrade on this device is not supported")
# A PCI address in an event's text, with the punctuation that may follow it.
PCI_ADDRESS = re.compile(r"[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\.[0-7][:;,]?")
# How much of the file that zorbex keeps of a failed burn a failure quotes.
KEPT_OUTPUT_CHARS = 4000
# The reason given for a host that zorbex finds nothing to work on.
NO_ADAPTERS = "no adapter of this maker on the host"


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


def parse_event(event):
    """(tag, text) of an event, the text without its time; (None, event) for a
    line that is not one."""
    match = EVENT.match(event)
    if not match:
        return None, event
    return match.group(1), match.group(2)


def one_line(text):
    """The text (or the value as text) on one line, its runs of white space made one space."""
    return " ".join(str(text).split())


def _read(path, limit=-1):
    """The text of a file (at most limit characters, all when negative) without
    the white space around it; empty when it cannot be read."""
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as source:
            return source.read(limit).strip()
    except OSError:
        return ""


def _kept_output(text, read_file):
    """The firmware tool's own words kept in the file a failed burn's event
    names (its second line), or the event's text when there are none."""
    lines = text.splitlines()
    for line in lines[1:]:
        path = line.strip()
        if path.startswith("/"):
            output = one_line(read_file(path) or "")
            if output:
                return output
    return one_line(lines[0]) if lines else ""


def errors_of(events, read_file=functools.partial(_read, limit=KEPT_OUTPUT_CHARS)):
    """The failures the events tell: ({address: [what went wrong]}, [failures
    that name no adapter]). A failed burn is told in the firmware tool's words."""
    by_address, general = {}, []
    last_burnt = None
    for event in events:
        tag, text = parse_event(event)
        ended = BURN_ENDED.match(text)
        if ended:
            last_burnt = ended.group(1)
            continue
        if tag != "ERROR":
            continue
        if text.startswith(BURN_FAILED):
            words = "the firmware tool: " + _kept_output(text, read_file)
            address = last_burnt
        else:
            words = "zorbex: " + one_line(text)
            address = next((word.strip(":;,") for word in text.split()
                            if PCI_ADDRESS.fullmatch(word)), None)
        if address:
            by_address.setdefault(address.lower(), []).append(words)
        else:
            general.append(words)
    return by_address, general


def echoed_errors(events):
    """The lines that zorbex wrote on standard error for the error events it
    logged: "zorbex: " and the event's lines joined by "; "."""
    echoes = set()
    for event in events:
        tag, text = parse_event(event)
        if tag == "ERROR":
            parts = [part.strip(" ") for part in text.split("\n")]
            echoes.add("zorbex: " + "; ".join(part for part in parts if part))
    return echoes


def own_words(stderr, events):
    """What zorbex said on standard error beyond its logged errors, which the
    events tell already (a failed burn in the firmware tool's own words)."""
    echoes = echoed_errors(events)
    return [line.strip() for line in stderr.splitlines()
            if line.strip() and line.strip() not in echoes]


def element_value(element):
    """An element's value as zorbex reads it: its `value` attribute or, failing
    that, its first (normally its only) attribute; empty for a missing element."""
    if element is None:
        return ""
    if "value" in element.attrib:
        return element.attrib["value"]
    return next(iter(element.attrib.values()), "")


def device_values(device):
    """What zorbex reads of one `device` element of a discovery report, each
    element found by name anywhere in it: the address as written, the product
    name, the PSID, the installed and the available version, and the values of
    all its actions, in order."""
    def first(name):
        return element_value(next(device.iter(name), None))
    return {
        "address": first("device_id"),
        "name": first("product_id"),
        "psid": first("firmware_id"),
        "installed": first("active_version"),
        "available": first("version"),
        "actions": [element_value(action) for action in device.iter("action")],
    }


def report_adapters(text):
    """The adapters of a discovery report: address (in lower case), name, PSID,
    installed and available version, action (the first); in report order."""
    adapters = []
    for device in ElementTree.fromstring(text).iter("device"):
        values = device_values(device)
        adapters.append({
            "address": values["address"].lower(),
            "name": values["name"],
            "psid": values["psid"],
            "installed": values["installed"],
            "available": values["available"],
            "action": values["actions"][0] if values["actions"] else "",
        })
    return adapters


# The options that every module takes (documented by the doc fragment
# tolvane.zorbex.zorbex): how the host runs zorbex, and its working folder.
ZORBEX_ARGUMENT_SPEC = dict(
    command=dict(type="str", default="zorbex"),
    chdir=dict(type="path", required=True),
    boot_id_command=dict(type="str"),
)

BOOT_ID = "/proc/sys/kernel/random/boot_id"


def boot_id(module, command=None):
    """What tells this boot of the host from the next: the output of command
    when one is given, else the kernel's boot id; None when it cannot be read.
    A burn waits for its reboot until it has changed."""
    if command:
        rc, stdout, _ = module.run_command(shlex.split(command))
        return stdout.strip() or None if rc == 0 else None
    return _read(BOOT_ID) or None


def zorbex_argv(command, *arguments):
    return shlex.split(command) + list(arguments)


def require_folder(module, chdir):
    """Fails the module when its working folder is not a folder on the host
    (run_command would run zorbex elsewhere)."""
    if not os.path.isdir(chdir):
        module.fail_json(msg="chdir %s: no such folder on the host" % chdir)


def discover(module, command, chdir, report):
    """Runs zorbex -d REPORT in chdir. Returns a dict: rc, the run's events,
    stdout, stderr, and either adapters (the report's, status 0) or
    no_adapters (status 2 with no error: no adapter of zorbex's maker on the
    host, NO_ADAPTERS),
    or failure (zorbex's own words)."""
    require_folder(module, chdir)
    log = os.path.join(chdir, LOG)
    offset = log_size(log)
    rc, stdout, stderr = module.run_command(zorbex_argv(command, "-d", report), cwd=chdir)
    events = new_events(log, offset)
    result = {"rc": rc, "events": events, "stdout": stdout, "stderr": stderr,
              "adapters": None, "no_adapters": False, "failure": None}
    by_address, general = errors_of(events)
    words = own_words(stderr, events)
    words += general + [text for texts in by_address.values() for text in texts]
    if rc == 0:
        try:
            with open(os.path.join(chdir, report), "rb") as written:
                result["adapters"] = report_adapters(written.read())
        except (OSError, ElementTree.ParseError) as error:
            result["failure"] = "zorbex -d wrote no readable report %s: %s" % (report, error)
    elif rc == 2 and not words:
        # zorbex names every adapter of its maker that it could not read, and
        # every other error, on standard error: a status 2 without a word is a
        # host without adapters of the maker.
        result["no_adapters"] = True
    else:
        result["failure"] = "zorbex -d ended with status %d%s" % (
            rc, ": " + "; ".join(words) if words else "")
    return result
