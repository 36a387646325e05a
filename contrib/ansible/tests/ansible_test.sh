#!/usr/bin/env bash
# ansible_test.sh sanity|units WORK: ansible-test sanity, or units (the Python tests
# of tests/unit/plugins), over the collection tolvane.zorbex, laid out as
# ansible_collections/tolvane/zorbex in WORK, with the tools of this machine
# (--local). The sanity tests that would install pinned requirements into a
# virtual environment of their own from the network run in environments made
# beforehand from the distribution's packages (sanity_venvs.py); only those whose
# tool the distribution lacks are left out (NOT_AVAILABLE, each with its reason).
# Exits 77 (skipped) without ansible-test, or for units without pytest and its
# xdist and forked plugins.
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
if [ "$mode" = sanity ] &&
   ! /usr/bin/python3 -c 'import pylint, pycodestyle, yamllint, voluptuous, jinja2, yaml' 2>/dev/null; then
    echo "skipped: pylint, pycodestyle, yamllint, voluptuous, Jinja2 or PyYAML is not installed"
    exit 77
fi

# These sanity tests install pinned tools into a virtual environment of their own
# from the package index, which this machine cannot reach; sanity_venvs.py makes
# each of those environments beforehand from the distribution's packages (scripts/setup
# installs them), and ansible-test runs the test there. The ones left out, and why:
#   changelog: Debian has no antsibull-changelog, the tool that this test runs.
#   pslint: runs PSScriptAnalyzer under PowerShell, which Debian has not packaged;
#           the collection has no PowerShell file for it to check.
FROM_DISTRIBUTION=(ansible-doc import import.module import.plugin pep8 pylint runtime-metadata
    validate-modules yamllint)
NOT_AVAILABLE=(changelog pslint)

rm -rf "$work"
target="$work/ansible_collections/tolvane/zorbex"
mkdir -p "$target"
cp -r "$collection"/. "$target"
rm -rf "$target/reports"
skipped=()
for test in "${NOT_AVAILABLE[@]}"; do
    skipped+=(--skip-test "$test")
done
cd "$target"
export ANSIBLE_NOCOLOR=1 HOME="$work" PYTHONDONTWRITEBYTECODE=1
# ansible-test takes its files from git: a folder of its own, or one ignored in the
# checkout around it (build/) would have none.
git init -q . && git add -A
[ "$mode" = units ] || /usr/bin/python3 "$here/sanity_venvs.py" "${FROM_DISTRIBUTION[@]}"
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
