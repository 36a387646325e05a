#!/usr/bin/env bash
# role_test.sh WORK: builds and installs the collection tolvane.zorbex
# (contrib/ansible) in WORK, runs ansible-lint over it (a syntax check of the
# playbooks where ansible-lint is not installed), then the Python tests of its
# plugins, run by the Python that runs Ansible. WORK takes the linter's caches.
# Exits 77 (skipped) when Ansible is not installed.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: role_test.sh WORK" >&2; exit 64; }
work="$(realpath -m "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
collection="$(dirname "$here")"

playbook_program="$(command -v ansible-playbook)" ||
    { echo "skipped: ansible-playbook is not installed"; exit 77; }

mkdir -p "$work"
printf '[defaults]\ncollections_path = %s\n' "$work/collections" >"$work/ansible.cfg"
export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_HOME="$work/ansible" ANSIBLE_NOCOLOR=1
export HOME="$work" XDG_CACHE_HOME="$work/cache" NO_COLOR=1 PYTHONDONTWRITEBYTECODE=1

# The collection is linted where it is; its playbooks name its role, modules and
# filters by their full names, so Ansible finds it through an installed copy.
ansible-galaxy collection build --force --output-path "$work/galaxy" "$collection" >/dev/null
ansible-galaxy collection install --force --offline -p "$work/collections" \
    "$work/galaxy/tolvane-zorbex-1.0.0.tar.gz" >/dev/null
# The modules' and the filters' documentation must load (ansible-doc fails on a
# broken one); every filter has its own.
ANSIBLE_COLLECTIONS_PATH="$work/collections" ansible-doc -t module \
    tolvane.zorbex.zorbex_discover tolvane.zorbex.zorbex_apply tolvane.zorbex.zorbex_pack \
    tolvane.zorbex.zorbex_save >/dev/null
filters=()
for doc in "$collection"/plugins/filter/*.yml; do
    filters+=("tolvane.zorbex.$(basename "$doc" .yml)")
done
ANSIBLE_COLLECTIONS_PATH="$work/collections" ansible-doc -t filter "${filters[@]}" >/dev/null
documented="$(printf '%s\n' "${filters[@]#tolvane.zorbex.}" | sort)"
provided="$(cd "$collection/plugins/filter" && sed -n 's/^ *"\(zorbex_[a-z_]*\)": .*/\1/p' ./*.py | sort)"
[ "$documented" = "$provided" ] ||
    { echo "FAILED: the filters documented are not those provided" >&2; exit 1; }
cd "$collection"
if command -v ansible-lint >/dev/null; then
    ansible-lint --offline --nocolor --profile production
else
    echo "ansible-lint is not installed: checking the playbooks' syntax only"
    ansible-playbook --syntax-check -i localhost, \
        tolvane.zorbex.discover tolvane.zorbex.summary tolvane.zorbex.apply
fi

# The Python of the ansible-playbook program, which can import ansible.
read -r -a python <<<"$(sed -n '1s/^#! *//p' "$playbook_program")"
"${python[@]}" -m unittest discover -s "$here/unit/plugins" -p 'test_*.py' -v
