#!/usr/bin/python
# The documentation of the action zorbex_pack, which runs on the control node
# alone (plugins/action/zorbex_pack.py): it has no module to run on a host.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r"""
module: zorbex_pack
short_description: Pack the firmware repository, the program and the package on the control node
description:
  - Writes one tar archive on the control node of a folder's content (the firmware
    repository) and of files under names of their own (zorbex's program, its package), with
    the same bytes for the same files, so that M(tolvane.zorbex.zorbex_discover) tells by its
    checksum whether a host has it already. Makes the archive's folder where it is missing.
  - Entries are in the order of their names, owned by root (by number), with the files' own
    modes and times. An archive whose content is the same already is left as it is.
  - Runs in Ansible's own process on the control node; changes no host, so it is never
    C(changed). Use it once (C(run_once)).
version_added: 1.0.0
author:
  - Tolvane (@tolvane)
attributes:
  check_mode:
    support: full
    description: Packs in check mode as well, as it changes no host.
  diff_mode:
    support: none
  platform:
    platforms: posix
    description: The control node.
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
options:
  dest:
    description: The archive to write on the control node.
    type: path
    required: true
  folder:
    description: The folder whose content goes at the top of the archive.
    type: path
  files:
    description: Further files, by their name in the archive (no folder), to the path on the
      control node.
    type: dict
"""

EXAMPLES = r"""
- name: Pack the repository and the program
  tolvane.zorbex.zorbex_pack:
    dest: reports/.zorbex-repository.tar
    folder: /srv/firmware-repository
    files:
      .zorbex-program: build/zorbex
  run_once: true
  delegate_to: localhost
"""

RETURN = r"""
written:
  description: Whether the archive was written (its content changed, or it was missing).
  returned: success
  type: bool
  sample: true
msg:
  description: What was packed, and where.
  returned: always
  type: str
  sample: "packed /srv/reports/.zorbex-repository.tar"
"""
