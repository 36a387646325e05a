# What the modules of the collection tolvane.zorbex share: running zorbex on the
# host with --json, and reading the one document it then writes on standard
# output (docs/run-document.schema.json in zorbex's sources): per adapter what
# zorbex read and what it did, the run's exit status, its lock and its errors.
#
# An outcome is only ever taken from that document. Nothing else of the host is
# read to learn one: not the event log, not the PCI bus. A failure's message may
# quote the firmware tool's own output, which zorbex keeps in the data file that
# its error line names.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import re
import shlex

# The run document's layout that this collection reads.
FORMAT_VERSION = 1
JSON_OPTION = "--json"
# What a run document holds at least, and of what type.
DOCUMENT_FIELDS = (("exit_status", int), ("lock", str), ("adapters", list), ("errors", list))
# The file in which zorbex keeps the firmware tool's output of a burn
# ("/tmp/dataAbC123"), as an error line names it.
KEPT_OUTPUT = re.compile(r"(?<![^\s;(])/tmp/data[A-Za-z0-9]{6}(?![^\s;,)])")
# How much of that file a failure quotes.
KEPT_OUTPUT_CHARS = 4000
# A PCI address in an error line, with the punctuation that may follow it.
PCI_ADDRESS = re.compile(r"[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\.[0-7][:;,]?")
# How much of zorbex's standard error a failure without a document quotes.
STDERR_CHARS = 2000
# The reason given for a host that zorbex finds nothing to work on.
NO_ADAPTERS = "no adapter of this maker on the host"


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


def _kept_output(path):
    """The firmware tool's output that zorbex kept in path; empty when it is not
    a regular file of its own (never one reached through a link) or is empty."""
    if os.path.islink(path) or not os.path.isfile(path):
        return ""
    return one_line(_read(path, KEPT_OUTPUT_CHARS))


def with_kept_output(error, read_kept=_kept_output):
    """An error line of zorbex, followed by the firmware tool's own words where
    it names the file that keeps them."""
    words = [output for output in (read_kept(path) for path in KEPT_OUTPUT.findall(error))
             if output]
    return error + "".join(" (the firmware tool: %s)" % output for output in words)


def errors_of(document, read_kept=_kept_output):
    """The run's errors: ({address: [error lines that name it]}, [error lines
    that name no adapter]), each with the firmware tool's words it points to."""
    by_address, general = {}, []
    for error in document.get("errors", []):
        error = with_kept_output(one_line(error), read_kept)
        addresses = {word.strip(":;,").lower() for word in error.split()
                     if PCI_ADDRESS.fullmatch(word)}
        for address in sorted(addresses):
            by_address.setdefault(address, []).append(error)
        if not addresses:
            general.append(error)
    return by_address, general


def read_document(stdout):
    """The run document zorbex --json wrote on standard output: (document,
    None), or (None, why there is none the collection can read)."""
    text = (stdout or "").strip()
    if not text:
        return None, "wrote no run document on standard output"
    try:
        document = json.loads(text)
    except ValueError as error:
        return None, "wrote no run document on standard output (not JSON: %s)" % error
    if not isinstance(document, dict):
        return None, "wrote no run document on standard output (a JSON %s, not an object)" % (
            type(document).__name__)
    version = document.get("format_version")
    if version != FORMAT_VERSION:
        return None, ("wrote a run document of format_version %s, which this collection does "
                      "not read (it reads format_version %d)"
                      % (json.dumps(version), FORMAT_VERSION))
    for name, kind in DOCUMENT_FIELDS:
        if not isinstance(document.get(name), kind) or isinstance(document.get(name), bool):
            return None, "wrote a run document without a valid %s" % name
    return document, None


def newest(versions):
    """The newest of the versions (each "16.35.2000"); None for none."""
    def order(version):
        return tuple(int(part) if part.isdigit() else -1 for part in str(version).split("."))
    return max(versions, key=order) if versions else None


def document_adapters(document):
    """The adapters of a run document as the modules return them: address (in
    lower case), name, psid, installed (the version on the flash), running
    (what the adapter runs until a reboot, where the tool shows it), available
    (the newest version offered) and action (-d: the recommended one); null for
    a value not known. In the document's order."""
    adapters = []
    for adapter in document["adapters"]:
        adapters.append({
            "address": str(adapter.get("address", "")).lower(),
            "name": adapter.get("product") or None,
            "psid": adapter.get("psid") or None,
            "installed": adapter.get("installed_version") or None,
            "running": adapter.get("running_version") or None,
            "available": newest(adapter.get("offered_versions") or []),
            "action": adapter.get("recommended_action") or None,
        })
    return adapters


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
    all its actions, in order. (The filters read the reports fetched to the
    control node with it.)"""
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
        rc, stdout, dummy = module.run_command(shlex.split(command))
        return stdout.strip() or None if rc == 0 else None
    return _read(BOOT_ID) or None


def zorbex_argv(command, *arguments):
    """zorbex's command line: the command's words, the arguments, and --json."""
    return shlex.split(command) + list(arguments) + [JSON_OPTION]


def require_folder(module, chdir):
    """Fails the module when its working folder is not a folder on the host
    (run_command would run zorbex elsewhere)."""
    if not os.path.isdir(chdir):
        module.fail_json(msg="chdir %s: no such folder on the host" % chdir)


def run_zorbex(module, command, chdir, *arguments):
    """Runs zorbex with the arguments and --json in chdir. Returns a dict: argv,
    rc, stderr, and either document (the run document) or failure (why there
    is none the collection reads, with zorbex's standard error)."""
    require_folder(module, chdir)
    argv = zorbex_argv(command, *arguments)
    rc, stdout, stderr = module.run_command(argv, cwd=chdir)
    document, problem = read_document(stdout)
    ran = {"argv": argv, "rc": rc, "stderr": stderr, "document": document, "failure": None}
    if problem:
        said = one_line(stderr)[:STDERR_CHARS]
        ran["failure"] = "zorbex %s ended with status %d and %s (is it older than %s, or did it " \
                         "crash?)%s" % (" ".join(arguments[:1] + (JSON_OPTION,)), rc, problem,
                                        JSON_OPTION,
                                        "; its standard error: " + said if said else
                                        "; its standard error is empty")
    return ran


def error_words(ran, read_kept=_kept_output):
    """What a run said went wrong, in its order: its document's errors (with the
    firmware tool's words they point to), or its standard error lines when the
    document lists none."""
    words = [with_kept_output(one_line(error), read_kept) for error in ran["document"]["errors"]]
    return words or [line.strip() for line in ran["stderr"].splitlines() if line.strip()]


def discover(module, command, chdir, report):
    """Runs zorbex -d REPORT --json in chdir. Returns a dict: rc, document (the
    run document, or None), stderr, and either adapters (the document's,
    status 0), or no_adapters (status 2 with no adapter and no error: no
    adapter of zorbex's maker on the host, NO_ADAPTERS), or failure (zorbex's
    own words)."""
    ran = run_zorbex(module, command, chdir, "-d", report)
    result = {"rc": ran["rc"], "document": ran["document"], "stderr": ran["stderr"],
              "adapters": None, "no_adapters": False, "failure": ran["failure"]}
    if ran["failure"]:
        return result
    document = ran["document"]
    if ran["rc"] == 0:
        result["adapters"] = document_adapters(document)
    elif ran["rc"] == 2 and not document["adapters"] and not document["errors"]:
        # zorbex lists every adapter of its maker, read or not, and names every
        # error: a status 2 with neither is a host without adapters of the maker.
        result["no_adapters"] = True
    else:
        words = error_words(ran)
        result["failure"] = "zorbex -d ended with status %d%s" % (
            ran["rc"], ": " + "; ".join(words) if words else "")
    return result
