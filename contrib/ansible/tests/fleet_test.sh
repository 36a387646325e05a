#!/usr/bin/env bash
# fleet_test.sh ZORBEX SIMULATOR WORK: the fleet playbooks over SSH on eight
# hosts, each a simulated server of its own (scripts/lib/simulated_server.sh)
# with its own sshd on its own address of a private loopback, a login user and
# sudo for become (ssh_hosts.sh):
#
#   alpha    one adapter to upgrade, whose burn fails
#   bravo    two adapters to upgrade, one up to date (rewrite), another maker's
#   charlie  one adapter to upgrade, one the repository does not know
#   delta    another maker's adapter only, so that its discovery fails
#   echo, foxtrot, golf, hotel   one adapter to upgrade each
#
# discover.yml pushes zorbex and the repository, fetches the reports and shows
# the summary; apply.yml in batches of two, approving alpha, one adapter of
# bravo and charlie, burns bravo's and stops at alpha's failed burn before it
# reaches charlie; the administrator's review sets charlie's upgrade to
# "Nothing" and summary.yml shows it; apply.yml in batches of one, approving
# bravo's other adapter and charlie, burns that adapter, finds nothing to burn
# on charlie and leaves the others alone; the same apply once more finds
# bravo's adapter at the report's version already and burns nothing.
# Needs root (sshd logs its user in); exits 77 (skipped) without it or without
# Ansible and sshd.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: fleet_test.sh ZORBEX SIMULATOR WORK" >&2; exit 64; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
playbooks="$(dirname "$here")"
top="$(cd "$playbooks/../.." && pwd)"
# shellcheck source=../../../scripts/lib/simulated_server.sh
. "$top/scripts/lib/simulated_server.sh"
# shellcheck source=ssh_hosts.sh
. "$here/ssh_hosts.sh"

for program in ansible-playbook /usr/sbin/sshd sudo ssh-keygen; do
    if ! command -v "$program" >/dev/null; then
        echo "skipped: $program is not installed"
        exit 77
    fi
done
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the SSH hosts need root (their sshd logs the fleet user in)"
    exit 77
fi
ssh_fleet_isolate "$0" "$@" || { echo "fleet_test: cannot make the namespaces" >&2; exit 1; }
zorbex="$(realpath "$1")" simulator="$(realpath "$2")" work="$(realpath -m "$3")"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# expect WHAT EXPECTED ACTUAL
expect() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
    fi
}

# ---- The firmware repository on the control node and the four servers ----

chmod -R u+rwx "$work" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/hosts" "$work/reports"

# The repository is the working folder of a server laid out for it: nic_fw/ with
# NICFWData.xml, the images and mstflint, and getmlnxinfo.
source_root="$work/repository-source"
sim_lay_out "$source_root" "$zorbex" "$simulator"
repository="$source_root/server"
sim_image "$source_root" fw-16.35.2000.bin 16.35.2000 MT_0000000008
sim_image "$source_root" fw-20.39.1002.bin 20.39.1002 MT_0000000010
cat >"$repository/nic_fw/NICFWData.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<firmware>
    <image name="Dual-port 25GbE adapter" venid="15B3" devid="1017" subvenid="15B3"
           PSID="MT_0000000008" subdevid="0006" rom="16.35.2000" fwFile="fw-16.35.2000.bin"/>
    <image name="Single-port InfiniBand adapter" venid="15B3" devid="101B" subvenid="15B3"
           PSID="MT_0000000010" subdevid="0007" rom="20.39.1002" fwFile="fw-20.39.1002.bin"/>
</firmware>
EOF

hosts=(alpha bravo charlie delta echo foxtrot golf hotel)
trap ssh_fleet_stop EXIT
ssh_fleet_prepare "$work"
for host in "${hosts[@]}"; do
    root="$work/hosts/$host"
    sim_lay_out "$root" "$zorbex" "$simulator"
    # The playbooks bring zorbex, the firmware tool and getmlnxinfo.
    rm "$root/bin/zorbex" "$root/server/nic_fw/mstflint" "$root/server/getmlnxinfo"
done
ethernet=0x020000 infiniband=0x020700
h="$work/hosts/alpha"
sim_pci_device "$h" 0000:05:00.0 0x15b3 0x1017 0x15b3 0x0006 $ethernet
sim_adapter "$h" 0000:05:00.0 16.35.1012 MT_0000000008 burn_ms=0 burn=fails
h="$work/hosts/bravo"
sim_pci_device "$h" 0000:05:00.0 0x15b3 0x1017 0x15b3 0x0006 $ethernet
sim_pci_device "$h" 0000:06:00.0 0x15b3 0x101b 0x15b3 0x0007 $infiniband
sim_pci_device "$h" 0000:07:00.0 0x8086 0x1572 0x8086 0x0001 $ethernet
sim_pci_device "$h" 0000:08:00.0 0x15b3 0x1017 0x15b3 0x0006 $ethernet
sim_adapter "$h" 0000:05:00.0 16.35.1012 MT_0000000008 burn_ms=0
sim_adapter "$h" 0000:06:00.0 20.39.1002 MT_0000000010 burn_ms=0
sim_adapter "$h" 0000:08:00.0 16.34.1002 MT_0000000008 burn_ms=0
h="$work/hosts/charlie"
sim_pci_device "$h" 0000:05:00.0 0x15b3 0x101b 0x15b3 0x0007 $infiniband
sim_pci_device "$h" 0000:06:00.0 0x15b3 0x1019 0x15b3 0x0008 $ethernet
sim_adapter "$h" 0000:05:00.0 20.38.1100 MT_0000000010 burn_ms=0
sim_adapter "$h" 0000:06:00.0 14.32.1010 MT_0000000099 burn_ms=0
h="$work/hosts/delta"
sim_pci_device "$h" 0000:05:00.0 0x8086 0x1572 0x8086 0x0001 $ethernet
for host in echo foxtrot golf hotel; do
    h="$work/hosts/$host"
    sim_pci_device "$h" 0000:05:00.0 0x15b3 0x1017 0x15b3 0x0006 $ethernet
    sim_adapter "$h" 0000:05:00.0 16.35.1012 MT_0000000008 burn_ms=0
done

# Each host's sshd on its own address.
address_of() {
    local i
    for i in "${!hosts[@]}"; do
        [ "${hosts[$i]}" != "$1" ] || echo "127.0.0.$((11 + i))"
    done
}
for host in "${hosts[@]}"; do
    ssh_fleet_add_host "$work" "$host" "$(address_of "$host")" "$work/hosts/$host"
done
for host in "${hosts[@]}"; do ssh_fleet_wait "$(address_of "$host")"; done

# An old report of delta, which its failed discovery must not leave behind.
echo '<qv_rom_discovery/>' >"$work/reports/delta.xml"

{
    echo "all:"
    echo "  vars:"
    ssh_fleet_connection "$work"
    # Paths on the control node may be relative to where ansible-playbook starts.
    echo "    zorbex_repository: \"${repository#"$work/"}\""
    echo "    zorbex_binary: \"$zorbex\""
    echo "    zorbex_reports_dir: reports"
    echo "  hosts:"
    for host in "${hosts[@]}"; do
        echo "    $host:"
        echo "      ansible_host: $(address_of "$host")"
    done
} >"$work/inventory.yml"

# ---- Running the playbooks ----

# The hosts keep Ansible's files in the login user's home, as real ones do.
export ANSIBLE_LOCAL_TEMP="$work/ansible/local"
export ANSIBLE_HOME="$work/ansible/home" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
# The role's plugins leave no compiled files in the source tree.
export PYTHONDONTWRITEBYTECODE=1
# No configuration of this machine's or the user's takes part.
printf '[defaults]\nforks = %d\n[ssh_connection]\ncontrol_path_dir = %s\n' \
    "${#hosts[@]}" "$work/ansible/cp" >"$work/ansible.cfg"
export ANSIBLE_CONFIG="$work/ansible.cfg"
# The screen output goes to NAME.log; fleet_record keeps each task's outcomes.
export ANSIBLE_CALLBACK_PLUGINS="$here/callback_plugins" ANSIBLE_CALLBACKS_ENABLED=fleet_record

# playbook NAME PLAYBOOK [ARGUMENT...]: runs it in WORK; its output goes to NAME.log, the
# record of its outcomes to NAME.json, its exit status to the variable status.
playbook() {
    local name=$1 file=$2
    shift 2
    status=0
    (cd "$work" && ZORBEX_FLEET_RECORD="$work/$name.json" ansible-playbook -i inventory.yml \
        "$playbooks/$file" "$@") >"$work/$name.log" 2>&1 || status=$?
}

# outcomes NAME TASK: "HOST STATUS" for each host the task ran on, STATUS one of
# ok, changed, failed, skipped.
outcomes() {
    python3 - "$work/$1.json" "$2" <<'EOF'
import json, sys
for task in json.load(open(sys.argv[1]))["tasks"]:
    if task["name"].split(" : ")[-1] == sys.argv[2]:
        for host, result in sorted(task["hosts"].items()):
            print(host, result["status"])
EOF
}

# recap NAME: "HOST failures=N changed=N" per host, as the play recap counts them.
recap() {
    python3 - "$work/$1.json" <<'EOF'
import json, sys
for host, stats in sorted(json.load(open(sys.argv[1]))["stats"].items()):
    print(host, "failures=%d changed=%d" % (stats["failures"], stats["changed"]))
EOF
}

# message NAME TASK HOST: the message of the task's result for the host.
message() {
    python3 - "$work/$1.json" "$2" "$3" <<'EOF'
import json, sys
for task in json.load(open(sys.argv[1]))["tasks"]:
    if task["name"].split(" : ")[-1] == sys.argv[2] and sys.argv[3] in task["hosts"]:
        message = task["hosts"][sys.argv[3]]["msg"]
        print("\n".join(message) if isinstance(message, list) else message)
EOF
}

# report_lines FILE: "ADDRESS INSTALLED AVAILABLE ACTION" per device of a report.
report_lines() {
    python3 - "$1" <<'EOF'
import sys, xml.etree.ElementTree as ElementTree
for device in ElementTree.parse(sys.argv[1]).iter("device"):
    value = lambda name: next(device.iter(name)).get("value")
    print(value("device_id"), value("active_version"), value("version") or "-", value("action"))
EOF
}

# adapters: "HOST ADDRESS VERSION BURNT" for every simulated adapter of the fleet.
adapters() {
    local file
    for file in "$work"/hosts/*/adapters/*; do
        printf '%s %s %s %s\n' "$(basename "$(dirname "$(dirname "$file")")")" \
            "$(basename "$file")" "$(sed -n 's/^fw_version=//p' "$file")" \
            "$(sed -n 's/^burnt=//p' "$file")"
    done
}

# checked NAME: after the checks of a playbook's run; a failure shows its output
# and ends the test, since the later runs build on this one.
checked() {
    [ "$failures" -ne 0 ] || return 0
    echo "--- $1: ansible-playbook exited with $status; its output ($work/$1.log):" >&2
    cat "$work/$1.log" >&2
    echo "$failures check(s) failed; the fleet is in $work" >&2
    exit 1
}

# ---- Discover: push, zorbex -d, fetch, summary ----

adapters_before="$(adapters)"
playbook discover discover.yml
expect "discover.yml fails for delta only" 2 "$status"
expect "zorbex -d: ok where a report was written, failed on delta" \
    "$(printf '%s\n' "alpha ok" "bravo ok" "charlie ok" "delta failed" "echo ok" "foxtrot ok" \
        "golf ok" "hotel ok")" \
    "$(outcomes discover "Write the discovery report (zorbex -d)")"
expect "delta's failure names zorbex's status" \
    "zorbex -d ended with status 2: no adapter could be reported, or the report could not be\
 written (its events are in /srv/firmware/mstflint.log)" \
    "$(message discover "Report the failed discovery" delta)"
for host in "${hosts[@]}"; do
    root="$work/hosts/$host"
    if ! [ -x "$root/usr-local-bin/zorbex" ] || ! [ -x "$root/server/nic_fw/mstflint" ] ||
        ! [ -x "$root/server/getmlnxinfo" ] ||
        ! [ -f "$root/server/nic_fw/fw-16.35.2000.bin" ]; then
        fail "zorbex and the repository were pushed to $host"
    fi
done
expect "the reports fetched, one per host; delta's old one removed" \
    "alpha.xml bravo.xml charlie.xml echo.xml foxtrot.xml golf.xml hotel.xml summary.txt" \
    "$(cd "$work/reports" && echo *)"
expect "alpha's report" "0000:05:00.0 16.35.1012 16.35.2000 upgrade" \
    "$(report_lines "$work/reports/alpha.xml")"
expect "bravo's report" "$(printf '%s\n' \
    "0000:05:00.0 16.35.1012 16.35.2000 upgrade" \
    "0000:06:00.0 20.39.1002 20.39.1002 rewrite" \
    "0000:08:00.0 16.34.1002 16.35.2000 upgrade")" \
    "$(report_lines "$work/reports/bravo.xml")"
expect "charlie's report" "$(printf '%s\n' \
    "0000:05:00.0 20.38.1100 20.39.1002 upgrade" \
    "0000:06:00.0 14.32.1010 - Nothing")" \
    "$(report_lines "$work/reports/charlie.xml")"
summary="$(cat <<'EOF'
HOST     ADAPTER       PRODUCT                         PSID           INSTALLED   AVAILABLE   ACTION   APPLY
-------  ------------  ------------------------------  -------------  ----------  ----------  -------  -----
alpha    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
bravo    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
bravo    0000:06:00.0  Single-port InfiniBand adapter  MT_0000000010  20.39.1002  20.39.1002  rewrite  held
bravo    0000:08:00.0  Dual-port 25GbE adapter         MT_0000000008  16.34.1002  16.35.2000  upgrade  burn
charlie  0000:05:00.0  Single-port InfiniBand adapter  MT_0000000010  20.38.1100  20.39.1002  upgrade  burn
charlie  0000:06:00.0  -                               MT_0000000099  14.32.1010  -           Nothing  -
echo     0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
foxtrot  0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
golf     0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
hotel    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn

7 of 8 hosts reported 10 adapters: 8 to burn, 1 held, 1 with nothing to do
no report (discovery failed or not run): delta
burn: apply.yml burns it; held: not approved (zorbex_approve, zorbex_approved_actions)
EOF
)"
expect "the fleet summary saved" "$summary" "$(cat "$work/reports/summary.txt")"
expect "the fleet summary shown" "$summary" "$(message discover "Show the fleet summary" alpha)"
expect "discovery burns nothing" "$adapters_before" "$(adapters)"
checked discover

# ---- A rollout in batches of two that alpha's failed burn stops ----

reboot_notice="1 adapter(s) burnt; the new firmware is loaded at the next reboot of bravo,\
 which is yours to schedule"

# Ansible by itself goes on with the next batch unless all of a batch failed; the
# playbook's max_fail_percentage stops it at the first failure, so that charlie,
# approved, is not reached. bravo, in alpha's batch, burns and says so.
log_of() { cat "$work/hosts/$1/server/mstflint.log"; }
logs_before="$(log_of charlie; log_of delta)"
playbook stopped apply.yml -e zorbex_serial=2 -e zorbex_approve=alpha,bravo/0000:05:00.0,charlie
expect "apply.yml fails" 2 "$status"
expect "zorbex -u ran on the first batch: bravo burnt" \
    "$(printf '%s\n' "alpha ok" "bravo changed")" \
    "$(outcomes stopped "Burn the approved adapters (zorbex -u)")"
expect "alpha's burn failed" "$(printf '%s\n' "alpha failed" "bravo skipped")" \
    "$(outcomes stopped "Fail the host whose apply failed")"
message stopped "Fail the host whose apply failed" alpha |
    grep -q "^zorbex -u ended with status 2; 1 burn(s) failed; mstflint.log: .*Upgrade failed" ||
    fail "alpha's failure says that its burn failed"
expect "bravo's burn waits for the reboot" \
    "$reboot_notice" \
    "$(message stopped "Tell that the new firmware waits for a reboot" bravo)"
expect "the rollout stopped before the later batch" \
    "$(printf '%s\n' "alpha failures=1 changed=1" "bravo failures=0 changed=2")" "$(recap stopped)"
burnt_image=./nic_fw/fw-16.35.2000.bin
bravo_burnt="${adapters_before/"bravo 0000:05:00.0 16.35.1012 "/"bravo 0000:05:00.0 16.35.2000 $burnt_image"}"
expect "only bravo's approved adapter was burnt" "$bravo_burnt" "$(adapters)"
expect "the report pushed to bravo holds the rest back" "$(printf '%s\n' \
    "0000:05:00.0 16.35.1012 16.35.2000 upgrade" \
    "0000:06:00.0 20.39.1002 20.39.1002 Nothing" \
    "0000:08:00.0 16.34.1002 16.35.2000 Nothing")" \
    "$(report_lines "$work/hosts/bravo/server/fleet-reviewed.xml")"
for host in charlie delta; do
    [ ! -e "$work/hosts/$host/server/fleet-reviewed.xml" ] || fail "no report was pushed to $host"
done
expect "zorbex did not run on the later hosts" "$logs_before" "$(log_of charlie; log_of delta)"
checked stopped

# ---- Review: the administrator holds charlie's upgrade back ----

sed -i 's|<action value="upgrade"/>|<action value="Nothing"/>|' "$work/reports/charlie.xml"
playbook summary summary.yml -e zorbex_approve=bravo/0000:08:00.0,charlie
expect "summary.yml succeeds" 0 "$status"
expect "the summary of the reviewed reports with the approval" "$(printf '%s\n' \
    "alpha    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "bravo    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "bravo    0000:06:00.0  Single-port InfiniBand adapter  MT_0000000010  20.39.1002  20.39.1002  rewrite  held" \
    "bravo    0000:08:00.0  Dual-port 25GbE adapter         MT_0000000008  16.34.1002  16.35.2000  upgrade  burn" \
    "charlie  0000:05:00.0  Single-port InfiniBand adapter  MT_0000000010  20.38.1100  20.39.1002  Nothing  -" \
    "charlie  0000:06:00.0  -                               MT_0000000099  14.32.1010  -           Nothing  -" \
    "echo     0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "foxtrot  0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "golf     0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "hotel    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "" \
    "7 of 8 hosts reported 10 adapters: 1 to burn, 7 held, 2 with nothing to do")" \
    "$(sed -n '3,14p' "$work/reports/summary.txt")"
checked summary

# ---- Apply what is approved, one host at a time: bravo's other adapter burns,
# charlie has nothing left to burn, alpha and delta are not approved ----

logs_before="$(log_of alpha; log_of charlie)"
playbook applied apply.yml -e zorbex_approve=bravo/0000:08:00.0,charlie
expect "apply.yml succeeds" 0 "$status"
expect "zorbex -u ran on bravo and burnt" "bravo changed" \
    "$(outcomes applied "Burn the approved adapters (zorbex -u)")"
expect "bravo changed, charlie and the hosts not approved ok" "$(printf '%s\n' \
    "alpha failures=0 changed=0" "bravo failures=0 changed=2" \
    "charlie failures=0 changed=0" "delta failures=0 changed=0" "echo failures=0 changed=0" \
    "foxtrot failures=0 changed=0" "golf failures=0 changed=0" "hotel failures=0 changed=0")" \
    "$(recap applied)"
expect "the reboot is left to the administrator" \
    "$reboot_notice" \
    "$(message applied "Tell that the new firmware waits for a reboot" bravo)"
expect "bravo's second adapter burnt, nothing else" \
    "${bravo_burnt/"bravo 0000:08:00.0 16.34.1002 "/"bravo 0000:08:00.0 16.35.2000 $burnt_image"}" \
    "$(adapters)"
expect "bravo's log records one burn per apply" 2 \
    "$(grep -c "Upgrade SUCCESS" "$work/hosts/bravo/server/mstflint.log")"
expect "zorbex did not run on charlie or alpha" "$logs_before" "$(log_of alpha; log_of charlie)"
checked applied

# ---- The same approval applied again: bravo's adapter has the report's version
# already, so zorbex -u burns nothing, and the apply neither changes nor fails ----

adapters_applied="$(adapters)"
playbook again apply.yml -e zorbex_approve=bravo/0000:08:00.0
expect "apply.yml succeeds again" 0 "$status"
expect "zorbex -u ran on bravo and burnt nothing" "bravo ok" \
    "$(outcomes again "Burn the approved adapters (zorbex -u)")"
expect "the module says why" "nothing burnt; 1 adapter(s) already had the report's firmware" \
    "$(message again "Burn the approved adapters (zorbex -u)" bravo)"
expect "bravo does not fail" "bravo skipped" \
    "$(outcomes again "Fail the host whose apply failed" | grep bravo)"
expect "no host changed" "$(printf '%s\n' \
    "alpha failures=0 changed=0" "bravo failures=0 changed=0" \
    "charlie failures=0 changed=0" "delta failures=0 changed=0" "echo failures=0 changed=0" \
    "foxtrot failures=0 changed=0" "golf failures=0 changed=0" "hotel failures=0 changed=0")" \
    "$(recap again)"
expect "no adapter was burnt again" "$adapters_applied" "$(adapters)"
expect "bravo's log records no further burn" 2 \
    "$(grep -c "Upgrade SUCCESS" "$work/hosts/bravo/server/mstflint.log")"
grep -q "read_discovery_report: 0000:08:00.0 already has firmware 16.35.2000; nothing to do" \
    "$work/hosts/bravo/server/mstflint.log" || fail "bravo's log says there was nothing to do"
checked again

echo "the fleet cycle passed: discover, review, summary, a stopped rollout, an apply and" \
    "the same apply again"
