#!/usr/bin/env bash
# ansible_test.sh sanity|units WORK: ansible-test sanity, or units (the Python tests
# of tests/unit/plugins), over the collection tolvane.zorbex, laid out as
# ansible_collections/tolvane/zorbex in WORK, with the tools of this machine
# (--local). The sanity tests that install pinned requirements into a virtual
# environment of their own, which needs the network, are left out (named in
# NEEDS_REQUIREMENTS); all others run. Exits 77 (skipped) without ansible-test,
# or for units without pytest and its xdist and forked plugins.
set -euo pipefail

if [ $# -ne 2 ] || ! [[ $1 == sanity || $1 == units ]]; then
    echo "usage: ansible_test.sh sanity|units WORK" >&2
    exit 64
fi
mode=$1 work="$(realpath -m "$2")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
collection="$(dirname "$here")"

command -v ansible-test >/dev/null || { echo "skipped: ansible-test is not installed"; exit 77; }
if [ "$mode" = units ] && ! /usr/bin/python3 -c 'import pytest, xdist, pytest_forked' 2>/dev/null; then
    echo "skipped: pytest with its xdist and forked plugins is not installed"
    exit 77
fi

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
if [ "$mode" = units ]; then
    ansible-test units --local --python "$python_version" --color no 2>&1 | tee "$work/$mode.log"
else
    ansible-test sanity --local --python "$python_version" --color no "${skipped[@]}" 2>&1 |
        tee "$work/$mode.log"
fi
if grep -q "All targets skipped" "$work/$mode.log"; then
    echo "FAILED: ansible-test found no file of the collection" >&2
    exit 1
fi
