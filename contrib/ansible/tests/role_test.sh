#!/usr/bin/env bash
# role_test.sh WORK: ansible-lint over the fleet playbooks and the zorbex role (a
# syntax check of the playbooks where ansible-lint is not installed), then the
# role's Python tests, run by the Python that runs Ansible. WORK takes the
# linter's caches. Exits 77 (skipped) when Ansible is not installed.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: role_test.sh WORK" >&2; exit 64; }
work="$(realpath -m "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
playbooks="$(dirname "$here")"

playbook_program="$(command -v ansible-playbook)" ||
    { echo "skipped: ansible-playbook is not installed"; exit 77; }

mkdir -p "$work"
printf '[defaults]\n' >"$work/ansible.cfg"
export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_HOME="$work/ansible" ANSIBLE_NOCOLOR=1
export HOME="$work" XDG_CACHE_HOME="$work/cache" NO_COLOR=1 PYTHONDONTWRITEBYTECODE=1

cd "$playbooks"
if command -v ansible-lint >/dev/null; then
    ansible-lint --offline --nocolor --profile production \
        discover.yml summary.yml apply.yml roles/zorbex
else
    echo "ansible-lint is not installed: checking the playbooks' syntax only"
    ansible-playbook --syntax-check -i localhost, discover.yml summary.yml apply.yml
fi

# The Python of the ansible-playbook program, which can import ansible.
read -r -a python <<<"$(sed -n '1s/^#! *//p' "$playbook_program")"
"${python[@]}" -m unittest discover -s "$here" -p 'test_*.py' -v
