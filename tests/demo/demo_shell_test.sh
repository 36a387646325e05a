#!/usr/bin/env bash
# The demo's --shell: a shell on the simulated server it lays out, in zorbex's
# working folder with zorbex on the PATH, where zorbex -c by hand shows both
# simulated adapters of the maker. Usage: demo_shell_test.sh SOURCE_DIR
set -euo pipefail
top=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "demo_shell_test: $*" >&2; cat "$out" >&2; exit 1; }

status=0
printf 'pwd\ncommand -v zorbex\nzorbex -c\nexit 7\n' |
    SHELL=/bin/bash "$top/scripts/demo" --shell >"$out" 2>&1 || status=$?
[ "$status" -eq 7 ] || fail "the shell's own status did not come back (got $status)"
grep -qx "$top/build/demo/server" "$out" || fail "the shell is not in the server's working folder"
grep -qx "$top/build/demo/bin/zorbex" "$out" || fail "zorbex is not on the shell's PATH"
for row in $'ROM       16.35.1012    ROM\t\t16.35.1012\t\t0000:05:00.0' \
           $'ROM       20.39.1002    ROM\t\t20.39.1002\t\t0000:06:00.0'; do
    grep -qF "$row" "$out" || fail "zorbex -c does not show: $row"
done
echo "demo_shell_test: zorbex -c ran by hand on the demo's simulated server"
