#!/usr/bin/python
# Runs zorbex -d --json on the host and tells from its run document a written
# report, a host without an adapter of this maker (not a failure) and a failed
# discovery apart. With an archive of the repository (and the program), the
# action plugin of the same name first has the host compare the archive it has
# by checksum, and sends it only where it differs: the same module call then
# unpacks it and runs zorbex, so that a host that has everything costs one call.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r"""
module: zorbex_discover
short_description: Write a discovery report with zorbex -d and read its adapters
description:
  - Runs C(zorbex -d REPORT --json) in the zorbex working folder, which writes the report,
    and returns the adapters of the run document it writes on standard output, with their
    installed and running versions.
  - zorbex ends with status 2 and lists no adapter and no error when the host has no
    adapter of its maker; the module then succeeds with C(no_adapters) and the reason in
    C(msg).
  - Fails for any other status other than 0, or status 2 with errors, with zorbex's own
    words (the run document's errors); and when zorbex writes no run document of a format
    version the module knows (a zorbex without C(--json), or one that crashed), quoting
    zorbex's standard error.
  - With I(archive), the firmware repository (and the program) packed on the control node,
    the host first compares the archive it keeps in C(chdir) by checksum; only a host whose
    archive differs, or has none, gets it, unpacks it into C(chdir) (made where it is
    missing), installs the program (I(program)) and the package (I(package)) from it, and
    then runs zorbex, in the same task. The task is C(changed) when the archive was pushed.
  - A host that Ansible cannot reach fails the task (the action plugin fails it, with
    C(reached) false and Ansible's message after C(host not reached), instead of leaving
    the play as unreachable), so that a block's C(always) part still runs for it.
  - Changes nothing but the report (and what the archive brings). In check mode it pushes
    nothing, and where the host's archive is the control node's already it runs zorbex -d
    into a temporary folder of its own (nothing in C(chdir) changes but zorbex's log) and
    returns the text of that report, which it removes; where the archive would be pushed
    first it runs nothing, and tells so with C(would_push).
version_added: 1.0.0
author:
  - Tolvane (@tolvane)
requirements:
  - zorbex on the host, run as root, with C(--json) (run document format_version 1)
attributes:
  action:
    support: full
    description: The action plugin compares and sends the archive, and fails the task of a
      host that Ansible cannot reach.
  async:
    support: none
  bypass_host_loop:
    support: none
  check_mode:
    support: full
    description: Runs zorbex -d, which burns nothing, into a temporary report in check
      mode; pushes nothing, and reports C(changed) where the archive would be pushed.
  diff_mode:
    support: none
  platform:
    platforms: posix
    description: Linux servers with the adapters' PCI functions in /sys/bus/pci/devices.
extends_documentation_fragment:
  - tolvane.zorbex.zorbex
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
options:
  report:
    description: The report to write, relative to C(chdir).
    type: str
    required: true
  archive:
    description: A tar archive on the control node of the firmware repository (and the
      program), made with the same bytes for the same files; kept in C(chdir) on the host
      under its own name, where its checksum tells whether the host has it already.
    type: path
  program:
    description: The program's name in the archive, installed as I(program_dest) when the
      archive is pushed.
    type: str
  program_dest:
    description: Where the program of the archive is installed on the host (mode 0755).
    type: path
  package:
    description: The name in the archive of a zorbex Debian package, installed with its
      dependencies (C(apt-get)) when the archive is pushed.
    type: str
"""

EXAMPLES = r"""
- name: Write the discovery report
  tolvane.zorbex.zorbex_discover:
    chdir: /srv/firmware
    report: fleet-discovery.xml
  register: discovery

- name: Push the repository where the host's copy differs, and write the report
  tolvane.zorbex.zorbex_discover:
    chdir: /srv/firmware
    report: fleet-discovery.xml
    archive: reports/.zorbex-repository.tar
    program: .zorbex-program
    program_dest: /usr/local/bin/zorbex
"""

RETURN = r"""
adapters:
  description: The adapters of zorbex's maker that the run document lists, in its order;
    empty without one. Null for a value not known.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: Its PCI address, in lower case.
      type: str
      sample: "0000:05:00.0"
    name:
      description: Its product name.
      type: str
      sample: Dual-port 25GbE adapter
    psid:
      description: Its PSID.
      type: str
      sample: MT_0000000008
    installed:
      description: The version on its flash.
      type: str
      sample: 16.35.1012
    running:
      description: The version it runs until the reset that loads the one on its flash,
        where the firmware tool shows one (a burn not yet loaded).
      type: str
      sample: null
    available:
      description: The newest version the repository offers for it.
      type: str
      sample: 16.35.2000
    action:
      description: The action that the report recommends for it.
      type: str
      sample: upgrade
  sample: [{"address": "0000:05:00.0", "name": "Dual-port 25GbE adapter",
            "psid": "MT_0000000008", "installed": "16.35.1012", "running": null,
            "available": "16.35.2000", "action": "upgrade"}]
no_adapters:
  description: Whether the host has no adapter of this maker.
  returned: always
  type: bool
  sample: false
failure:
  description: Why the discovery failed, in zorbex's words; null when it did not.
  returned: always
  type: str
  sample: "zorbex -d ended with status 4: zorbex: another zorbex run is working on this server"
boot_id:
  description: What tells this boot of the host from the next (see C(boot_id_command)).
  returned: always
  type: str
  sample: 3f1c2a4e-8a52-4b7e-9d0e-1c2b3a4d5e6f
exit_status:
  description: The exit status of zorbex -d (not C(rc), which Ansible would take for a
    failure when it is not 0, though status 2 without an adapter of this maker is none).
  returned: always
  type: int
  sample: 0
pushed:
  description: Whether the archive was pushed to the host (it differed there, or was
    missing), unpacked, and its program and package installed.
  returned: always
  type: bool
  sample: false
would_push:
  description: In check mode, whether the archive would be pushed first (zorbex -d did
    not run then).
  returned: when the archive would be pushed in check mode
  type: bool
  sample: true
reached:
  description: False when Ansible could not reach the host; the task then fails, and the
    other values are empty.
  returned: when Ansible could not reach the host
  type: bool
  sample: false
report_text:
  description: The text of the report that zorbex wrote (UTF-8), for the control node
    to keep without fetching it (in check mode, of the temporary report, which is not
    kept); null when zorbex wrote none.
  returned: always
  type: str
  sample: "<?xml version=\"1.0\" encoding=\"UTF-8\"?>..."
  version_added: 1.0.0
document:
  description: The run document that C(zorbex -d --json) wrote, as zorbex's manual page
    describes it; null when it wrote none.
  returned: always
  type: dict
  sample: {"format_version": 1, "mode": "discover", "exit_status": 0, "lock": "taken",
           "report": "fleet-discovery.xml", "adapters": [], "errors": []}
"""

import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_run import (
    NO_ADAPTERS, ZORBEX_ARGUMENT_SPEC, boot_id, discover)
from ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_push import (
    ARCHIVE_ARGUMENT_SPEC, push_archive)


def read_report(path):
    """The text of the report that zorbex wrote at path, and None; or None and
    why it cannot be read."""
    try:
        with open(path, "rb") as report:
            return report.read().decode("utf-8"), None
    except (OSError, UnicodeDecodeError) as error:
        return None, "cannot read the report %s that zorbex wrote: %s" % (path, error)


def discover_report(module, params):
    """Runs zorbex -d; returns what discover() found and the text of the report
    it wrote (None when it wrote none), or why that cannot be read. In check
    mode zorbex writes into a temporary folder of the module's own, removed
    afterwards, so that nothing in the working folder changes (but zorbex's
    log)."""
    scratch = tempfile.mkdtemp(prefix="zorbex-check-") if module.check_mode else None
    try:
        report = os.path.join(scratch, os.path.basename(params["report"])) if scratch \
            else params["report"]
        found = discover(module, params["command"], params["chdir"], report)
        if found["failure"] or found["no_adapters"]:
            return found, None, None
        text, problem = read_report(os.path.join(params["chdir"], report))
        return found, text, problem
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    module = AnsibleModule(
        argument_spec=dict(ZORBEX_ARGUMENT_SPEC, report=dict(type="str", required=True),
                           **ARCHIVE_ARGUMENT_SPEC),
        supports_check_mode=True,
    )
    params = module.params
    # Where the host's archive differs, this call only says so (archive_stale),
    # and the action plugin sends the archive and calls again.
    pushed = push_archive(module, params)
    found, text, problem = discover_report(module, params)
    result = dict(changed=pushed, pushed=pushed, exit_status=found["rc"], stderr=found["stderr"],
                  document=found["document"], adapters=found["adapters"] or [],
                  no_adapters=found["no_adapters"], failure=found["failure"],
                  boot_id=boot_id(module, params["boot_id_command"]), report_text=text)
    if found["failure"]:
        module.fail_json(msg=found["failure"], **result)
    if found["no_adapters"]:
        module.exit_json(msg=NO_ADAPTERS, **result)
    if problem:
        module.fail_json(msg=problem, **result)
    module.exit_json(msg="%d adapter(s) reported%s" % (
        len(result["adapters"]), " (check mode: the report is not kept)" if module.check_mode
        else ""), **result)


if __name__ == "__main__":
    main()
