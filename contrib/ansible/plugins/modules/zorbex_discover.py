#!/usr/bin/python
# Runs zorbex -d on the host and tells a written report, a host without an
# adapter of this maker (not a failure) and a failed discovery apart.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r"""
module: zorbex_discover
short_description: Write a discovery report with zorbex -d and read its adapters
description:
  - Runs C(zorbex -d REPORT) in the zorbex working folder and returns the adapters of the
    report it wrote, with their installed versions.
  - zorbex ends with status 2 and logs no error when the host has no adapter of its
    maker; the module then succeeds with C(no_adapters) and the reason in C(msg).
  - Fails for any other status other than 0, or status 2 with errors, with zorbex's own
    words (its standard error and the errors of its event log).
  - Never changes anything but the report, and runs in check mode as well.
version_added: 1.0.0
author:
  - Tolvane (@tolvane)
requirements:
  - zorbex on the host, run as root
attributes:
  check_mode:
    support: full
    description: Runs zorbex -d, which burns nothing, in check mode as well.
  diff_mode:
    support: none
  platform:
    platforms: posix
    description: Linux servers with the adapters' PCI functions in /sys/bus/pci/devices.
extends_documentation_fragment:
  - tolvane.zorbex.zorbex
  - ansible.builtin.action_common_attributes
options:
  report:
    description: The report to write, relative to C(chdir).
    type: str
    required: true
"""

EXAMPLES = r"""
- name: Write the discovery report
  tolvane.zorbex.zorbex_discover:
    chdir: /srv/firmware
    report: fleet-discovery.xml
  register: discovery
"""

RETURN = r"""
adapters:
  description: The adapters of the report (address, name, psid, installed, available,
    action); empty without an adapter of this maker.
  returned: always
  type: list
  elements: dict
  sample: [{"address": "0000:05:00.0", "name": "Dual-port 25GbE adapter",
            "psid": "MT_0000000008", "installed": "16.35.1012", "available": "16.35.2000",
            "action": "upgrade"}]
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
  returned: success
  type: str
  sample: 3f1c2a4e-8a52-4b7e-9d0e-1c2b3a4d5e6f
exit_status:
  description: The exit status of zorbex -d (not C(rc), which Ansible would take for a
    failure when it is not 0, though status 2 without an adapter of this maker is none).
  returned: always
  type: int
  sample: 0
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tolvane.zorbex.plugins.module_utils.zorbex_run import (
    NO_ADAPTERS, ZORBEX_ARGUMENT_SPEC, boot_id, discover)


def main():
    module = AnsibleModule(
        argument_spec=dict(ZORBEX_ARGUMENT_SPEC, report=dict(type="str", required=True)),
        supports_check_mode=True,
    )
    params = module.params
    found = discover(module, params["command"], params["chdir"], params["report"])
    result = dict(changed=False, exit_status=found["rc"], stdout=found["stdout"], stderr=found["stderr"],
                  events=found["events"], adapters=found["adapters"] or [],
                  no_adapters=found["no_adapters"], failure=found["failure"],
                  boot_id=boot_id(module, params["boot_id_command"]))
    if found["failure"]:
        module.fail_json(msg=found["failure"], **result)
    if found["no_adapters"]:
        module.exit_json(msg=NO_ADAPTERS, **result)
    module.exit_json(msg="%d adapter(s) reported" % len(result["adapters"]), **result)


if __name__ == "__main__":
    main()
