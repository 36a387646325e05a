# The options that every module of the collection tolvane.zorbex takes: how the
# host runs zorbex, and its working folder. The modules declare them to
# Ansible with ZORBEX_ARGUMENT_SPEC in module_utils/zorbex_run.py.


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  command:
    description: How the host runs zorbex, a command line split into words as a shell
      would (no shell runs it); the module adds the mode, the report and C(--json) to it.
    type: str
    default: zorbex
  chdir:
    description: The zorbex working folder, which holds the firmware repository.
    type: path
    required: true
  boot_id_command:
    description: A command whose output tells this boot of the host from the next (returned
      as C(boot_id)); without it the kernel's boot id is read.
    type: str
"""
