#!/usr/bin/python
# The documentation of the action zorbex_save, which runs on the control node
# alone (plugins/action/zorbex_save.py): it has no module to run on a host.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r"""
module: zorbex_save
short_description: Save the hosts' results and the fleet summaries on the control node
description:
  - Writes, in one task on the control node, each host's result as C(HOST.json) (or
    C(HOST.check.json) with I(suffix)) and other files of the reports folder, making the
    folder first. A file whose content is the same already is left as it is.
  - Runs in Ansible's own process on the control node, however many hosts the results
    are of, so use it once per batch (C(run_once)) over the results of the batch's hosts.
  - Changes no host, so it is never C(changed). In check mode it writes nothing, unless
    the task sets C(check_mode=false) (the role's results of a check, C(HOST.check.json),
    have names of their own).
version_added: 1.0.0
author:
  - Tolvane (@tolvane)
attributes:
  check_mode:
    support: full
    description: Writes and removes nothing in check mode (unless the task has
      C(check_mode=false)).
  diff_mode:
    support: none
  platform:
    platforms: posix
    description: The control node.
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
options:
  folder:
    description: The folder on the control node; made when missing.
    type: path
    required: true
  results:
    description: Results by host, each saved as C(HOST) followed by I(suffix) and C(.json),
      as to_nice_json writes it.
    type: dict
  suffix:
    description: Put after the host's name in each result's file name.
    type: str
    default: ""
  files:
    description: Other files by name (no folder); a text is written as it is, any other
      value as JSON.
    type: dict
  remove:
    description: Files of the folder, by name, to remove where they exist.
    type: list
    elements: str
    default: []
"""

EXAMPLES = r"""
- name: Save the results of the batch
  tolvane.zorbex.zorbex_save:
    folder: /srv/reports
    results: "{{ hostvars | tolvane.zorbex.zorbex_results_of(ansible_play_batch) }}"
  run_once: true
  delegate_to: localhost
"""

RETURN = r"""
written:
  description: The names of the files whose content changed.
  returned: success
  type: list
  elements: str
  sample: ["node01.json"]
removed:
  description: The names of the files removed.
  returned: success
  type: list
  elements: str
  sample: ["node02.xml"]
msg:
  description: How many files were saved, and where.
  returned: always
  type: str
  sample: "2 file(s) saved in /srv/reports"
"""
