#!/usr/bin/env bash
# deep_checkout_test.sh ZORBEX SIMULATOR WORK: the fleet's host set-up
# (ssh_hosts.sh) from a checkout in a deep folder, as a build service or a
# user's ~/src/company/... tree has it. The parts of the checkout that the set-up
# uses (contrib/ansible and scripts/lib) are copied into a folder under WORK
# whose path is over 150 characters long, and this script runs again from that
# copy, with its work folder there too: one host, laid out and reached over SSH
# by Ansible (ping, twice, so that the second goes through the control master
# the first left), must answer.
# Needs root (sshd logs its user in); exits 77 (skipped) without it or without
# Ansible and sshd.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: deep_checkout_test.sh ZORBEX SIMULATOR WORK" >&2; exit 64; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../../.." && pwd)"
# shellcheck source=../../../scripts/lib/simulated_server.sh
. "$top/scripts/lib/simulated_server.sh"
# shellcheck source=ssh_hosts.sh
. "$here/ssh_hosts.sh"

ssh_fleet_require
zorbex="$(realpath "$1")" simulator="$(realpath "$2")" work="$(realpath -m "$3")"

if [ "${ZORBEX_DEEP_CHECKOUT:-}" != yes ]; then
    deep="$work/a-checkout-in-a-deep-folder"
    while [ "${#deep}" -lt 160 ]; do
        deep="$deep/as-a-build-service-names-it"
    done
    chmod -R u+rwx "$work" 2>/dev/null || true
    rm -rf "$work"
    mkdir -p "$deep/contrib" "$deep/scripts"
    cp -R "$top/contrib/ansible" "$deep/contrib/ansible"
    cp -R "$top/scripts/lib" "$deep/scripts/lib"
    ZORBEX_DEEP_CHECKOUT=yes exec "$deep/contrib/ansible/tests/deep_checkout_test.sh" \
        "$zorbex" "$simulator" "$deep/build/tests/fleet"
fi

ssh_fleet_isolate "$0" "$@" || { echo "deep_checkout_test: cannot make the namespaces" >&2; exit 1; }
echo "checkout: $top (${#top} characters)"
[ "${#top}" -ge 150 ] || { echo "FAILED: the checkout's path is too short to show anything" >&2; exit 1; }

ssh_fleet_fresh_work "$work"
trap ssh_fleet_stop EXIT
ssh_fleet_prepare "$work"
host_root="$work/hosts/alpha"
ssh_fleet_lay_out_host "$host_root" "$zorbex" "$simulator"
ssh_fleet_add_host "$work" alpha 127.0.0.11 "$host_root"
ssh_fleet_wait 127.0.0.11
{
    ssh_fleet_inventory_head "$work" "$top" "$zorbex"
    echo "  hosts:"
    echo "    alpha:"
    echo "      ansible_host: 127.0.0.11"
} >"$work/inventory.yml"
ssh_fleet_ansible "$work" 1

for attempt in first second; do
    status=0
    (cd "$work" && ansible all -i inventory.yml -m ansible.builtin.ping) >"$work/ping-$attempt.log" 2>&1 ||
        status=$?
    if [ "$status" -ne 0 ] || ! grep -q '"ping": "pong"' "$work/ping-$attempt.log"; then
        echo "FAILED: the $attempt ping of alpha (status $status):" >&2
        sed 's/^/    /' "$work/ping-$attempt.log" >&2
        exit 1
    fi
done
# ssh_fleet_control_dir is set by ssh_fleet_ansible (ssh_hosts.sh).
# shellcheck disable=SC2154
sockets="$(find "$ssh_fleet_control_dir" -type s | wc -l)"
[ "$sockets" -ge 1 ] || { echo "FAILED: no SSH control socket in $ssh_fleet_control_dir" >&2; exit 1; }
echo "alpha answered twice, through a control socket in $ssh_fleet_control_dir"
