#!/usr/bin/env bash
# sanity_test.sh WORK: ansible-test sanity over the collection tolvane.zorbex, laid
# out as ansible_collections/tolvane/zorbex in WORK, with the tools of this machine
# (--local). The tests that install pinned requirements into a virtual
# environment of their own, which needs the network, are left out (named in
# NEEDS_REQUIREMENTS); all others run. Exits 77 (skipped) without ansible-test.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: sanity_test.sh WORK" >&2; exit 64; }
work="$(realpath -m "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
collection="$(dirname "$here")"

command -v ansible-test >/dev/null || { echo "skipped: ansible-test is not installed"; exit 77; }

# Each of these installs its pinned tools from the package index first.
NEEDS_REQUIREMENTS=(ansible-doc changelog import pep8 pylint pslint runtime-metadata
    validate-modules yamllint)

rm -rf "$work"
target="$work/ansible_collections/tolvane/zorbex"
mkdir -p "$target"
cp -r "$collection"/. "$target"
rm -rf "$target/reports"
skipped=()
for test in "${NEEDS_REQUIREMENTS[@]}"; do
    skipped+=(--skip-test "$test")
done
cd "$target"
export ANSIBLE_NOCOLOR=1 HOME="$work" PYTHONDONTWRITEBYTECODE=1
# ansible-test takes its files from git: a folder of its own, or one ignored in the
# checkout around it (build/) would have none.
git init -q . && git add -A
python_version="$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
ansible-test sanity --local --python "$python_version" --color no "${skipped[@]}" 2>&1 |
    tee "$work/sanity.log"
if grep -q "All targets skipped" "$work/sanity.log"; then
    echo "FAILED: ansible-test found no file of the collection" >&2
    exit 1
fi
