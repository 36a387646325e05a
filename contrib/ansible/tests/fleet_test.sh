#!/usr/bin/env bash
# fleet_test.sh ZORBEX SIMULATOR WORK: the playbooks of the collection tolvane.zorbex,
# built and installed in WORK, over SSH on eight hosts, each a simulated server of
# its own (scripts/lib/simulated_server.sh) with its own sshd on its own address of
# a private loopback, a login user and sudo for become (ssh_hosts.sh):
#
#   alpha    one adapter to upgrade, whose burn fails
#   bravo    two adapters to upgrade, one up to date (rewrite), another maker's
#   charlie  one adapter to upgrade, one the repository does not know
#   delta    another maker's adapter only: skipped, not failed
#   echo     an adapter the repository does not know: nothing to burn
#   foxtrot  an adapter the firmware tool cannot open: its discovery fails
#   golf, hotel   one adapter to upgrade each
#
# discover pushes zorbex and the repository, fetches the reports, saves each
# host's result and shows the summary; discover --check sums up what the hosts
# have now, whatever the stored reports say; apply --check shows every host's plan;
# apply in batches of two, approving alpha, one adapter of bravo and charlie,
# burns bravo's and stops at alpha's failed burn before it reaches charlie; the
# administrator's review sets charlie's upgrade to "Nothing" and summary shows
# it; apply, approving bravo's other adapter and charlie, burns and verifies that
# adapter and skips charlie; the same apply once more burns nothing and is ok;
# an apply with zorbex_reboot burns golf and hotel, reboots them (a script of the
# test) and checks their firmware afterwards, after an apply on hotel failed while
# another zorbex run held its lock; a burn of charlie's that the tool reports done
# but that wrote nothing fails with the version zorbex read back; and a zorbex that
# writes no run document fails echo's discovery with its standard error. The
# modules decide from zorbex's run document (--json) throughout.
# Needs root (sshd logs its user in); exits 77 (skipped) without it or without
# Ansible and sshd.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: fleet_test.sh ZORBEX SIMULATOR WORK" >&2; exit 64; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../../.." && pwd)"
# shellcheck source=../../../scripts/lib/simulated_server.sh
. "$top/scripts/lib/simulated_server.sh"
# shellcheck source=ssh_hosts.sh
. "$here/ssh_hosts.sh"

ssh_fleet_require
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

# ---- The firmware repository on the control node and the eight servers ----

ssh_fleet_fresh_work "$work"
mkdir -p "$work/reports"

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
    ssh_fleet_lay_out_host "$work/hosts/$host" "$zorbex" "$simulator"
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
# echo: an adapter the repository has no image for, so nothing to burn.
h="$work/hosts/echo"
sim_pci_device "$h" 0000:05:00.0 0x15b3 0x1019 0x15b3 0x0008 $ethernet
sim_adapter "$h" 0000:05:00.0 14.32.1010 MT_0000000099 burn_ms=0
# foxtrot: an adapter whose firmware tool cannot open it, so that its discovery fails.
sim_pci_device "$work/hosts/foxtrot" 0000:05:00.0 0x15b3 0x1017 0x15b3 0x0006 $ethernet
for host in golf hotel; do
    h="$work/hosts/$host"
    sim_pci_device "$h" 0000:05:00.0 0x15b3 0x1017 0x15b3 0x0006 $ethernet
    sim_adapter "$h" 0000:05:00.0 16.35.1012 MT_0000000008 burn_ms=0
done
# Each host's sshd on its own address: 127.0.0.11 and on, in the order of hosts.
addresses=()
for host in "${hosts[@]}"; do
    addresses+=("127.0.0.$((11 + ${#addresses[@]}))")
    ssh_fleet_add_host "$work" "$host" "${addresses[-1]}" "$work/hosts/$host"
    # The simulated reboot is the host's own program: a checkout under /tmp is
    # out of its sight.
    install -m 0755 "$here/simulated_reboot" "$work/hosts/$host/usr-local-bin/simulated_reboot"
    install -m 0755 "$simulator" "$work/hosts/$host/usr-local-bin/adapter_simulator"
    # The host has booted once: the boot id that its simulated reboot changes.
    echo first-boot >"$work/hosts/$host/run/simulated-boot-id"
done
ssh_fleet_wait "${addresses[@]}"

# An old report of delta, which its failed discovery must not leave behind.
echo '<qv_rom_discovery/>' >"$work/reports/delta.xml"

{
    # Paths on the control node may be relative to where ansible-playbook starts.
    ssh_fleet_inventory_head "$work" "${repository#"$work/"}" "$zorbex"
    # A reboot of a simulated host is a script that gives it a new boot id.
    echo "    zorbex_reboot_command: /usr/local/bin/simulated_reboot"
    echo "    zorbex_boot_time_command: cat /run/simulated-boot-id"
    echo "  hosts:"
    for i in "${!hosts[@]}"; do
        echo "    ${hosts[$i]}:"
        echo "      ansible_host: ${addresses[$i]}"
    done
} >"$work/inventory.yml"

# ---- Running the playbooks ----

ssh_fleet_ansible "$work" "${#hosts[@]}"
# The screen output goes to NAME.log; fleet_record keeps each task's outcomes.
export ANSIBLE_CALLBACK_PLUGINS="$here/callback_plugins" ANSIBLE_CALLBACKS_ENABLED=fleet_record

# playbook NAME PLAYBOOK [ARGUMENT...]: runs the collection's playbook in WORK; its output
# goes to NAME.log, the record of its outcomes to NAME.json, its exit status to the
# variable status.
playbook() {
    local name=$1 file=$2
    shift 2
    status=0
    (cd "$work" && ZORBEX_FLEET_RECORD="$work/$name.json" ansible-playbook -i inventory.yml \
        "tolvane.zorbex.$file" "$@") >"$work/$name.log" 2>&1 || status=$?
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

# results: "HOST STAGE OUTCOME reboot_pending=BOOL: REASON" per result HOST.json (not
# HOST.check.json).
results() {
    python3 - "$work"/reports/*.json <<'EOF'
import json, os, sys
for path in sys.argv[1:]:
    # The fleet's results, and those of a check, saved apart, are not a host's.
    if os.path.basename(path).startswith("rollout.") or path.endswith(".check.json"):
        continue
    r = json.load(open(path))
    print(r["host"], r["stage"], r["outcome"], "reboot_pending=%s:" % str(r["reboot_pending"]).lower(),
          r["reason"])
EOF
}

# adapter_results HOST: "ADDRESS OLD TARGET NEW OUTCOME reboot_pending=BOOL" per adapter
# of the host's result.
adapter_results() {
    python3 - "$work/reports/$1.json" <<'EOF'
import json, sys
for a in json.load(open(sys.argv[1]))["adapters"]:
    print(a["address"], a["old_version"] or "-", a["target_version"] or "-", a["new_version"] or "-",
          a["outcome"], "reboot_pending=%s" % str(a["reboot_pending"]).lower())
EOF
}

# burn_facts HOST: "ADDRESS IMAGE SHA256 STARTED RUNNING" per burnt adapter of the host's
# result, STARTED as "T" when it is a UTC time stamp.
burn_facts() {
    python3 - "$work/reports/$1.json" <<'EOF'
import json, re, sys
for a in json.load(open(sys.argv[1]))["adapters"]:
    if a["outcome"] == "burnt":
        started = a["burn_started"] or ""
        if re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", started):
            started = "T"
        print(a["address"], a["image"], a["sha256"], started, a["running_version"])
EOF
}

# rollout_lines [FILE]: the host lines of the saved fleet summary (after its table),
# rollout.txt or FILE in the reports.
rollout_lines() { sed -n '/^$/,$p' "$work/reports/${1:-rollout.txt}" | sed '1d'; }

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
playbook discover discover
expect "discover.yml fails for foxtrot only" 2 "$status"
expect "foxtrot failed; delta, without an adapter of this maker, is ok" \
    "$(printf '%s\n' "alpha failures=0" "bravo failures=0" "charlie failures=0" \
        "delta failures=0" "echo failures=0" "foxtrot failures=1" "golf failures=0" \
        "hotel failures=0")" "$(recap discover | cut -d' ' -f1,2)"
expect "delta tells why it has nothing to do (once for the batch, under its first host)" \
    "delta is skipped: no adapter of this maker on the host" \
    "$(message discover "Tell why the hosts have nothing to do" alpha)"
expect "foxtrot's failure in zorbex's words, on its discovery task" \
    "zorbex -d ended with status 2: zorbex: Firmware version or PSID of 0000:05:00.0 could not be read" \
    "$(message discover "Write the discovery report (zorbex -d)" foxtrot)"
for host in "${hosts[@]}"; do
    root="$work/hosts/$host"
    if ! [ -x "$root/usr-local-bin/zorbex" ] || ! [ -x "$root/server/nic_fw/mstflint" ] ||
        ! [ -x "$root/server/getmlnxinfo" ] ||
        ! [ -f "$root/server/nic_fw/fw-16.35.2000.bin" ]; then
        fail "zorbex and the repository were pushed to $host"
    fi
done
expect "the reports fetched, one per host that has one; delta's old one removed" \
    "alpha.xml bravo.xml charlie.xml echo.xml golf.xml hotel.xml" \
    "$(cd "$work/reports" && echo *.xml)"
expect "alpha's report" "0000:05:00.0 16.35.1012 16.35.2000 upgrade" \
    "$(report_lines "$work/reports/alpha.xml")"
expect "bravo's report" "$(printf '%s\n' \
    "0000:05:00.0 16.35.1012 16.35.2000 upgrade" \
    "0000:06:00.0 20.39.1002 20.39.1002 rewrite" \
    "0000:08:00.0 16.34.1002 16.35.2000 upgrade")" \
    "$(report_lines "$work/reports/bravo.xml")"
expect "every host's discovery result" "$(printf '%s\n' \
    "alpha discover reported reboot_pending=false: 1 adapter(s) reported" \
    "bravo discover reported reboot_pending=false: 3 adapter(s) reported" \
    "charlie discover reported reboot_pending=false: 2 adapter(s) reported" \
    "delta discover skipped reboot_pending=false: no adapter of this maker on the host" \
    "echo discover reported reboot_pending=false: 1 adapter(s) reported" \
    "foxtrot discover failed reboot_pending=false: $(message discover \
        "Write the discovery report (zorbex -d)" foxtrot)" \
    "golf discover reported reboot_pending=false: 1 adapter(s) reported" \
    "hotel discover reported reboot_pending=false: 1 adapter(s) reported")" "$(results)"
summary="$(cat <<'EOF'
HOST     ADAPTER       PRODUCT                         PSID           INSTALLED   AVAILABLE   ACTION   APPLY
-------  ------------  ------------------------------  -------------  ----------  ----------  -------  -----
alpha    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
bravo    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
bravo    0000:06:00.0  Single-port InfiniBand adapter  MT_0000000010  20.39.1002  20.39.1002  rewrite  held
bravo    0000:08:00.0  Dual-port 25GbE adapter         MT_0000000008  16.34.1002  16.35.2000  upgrade  burn
charlie  0000:05:00.0  Single-port InfiniBand adapter  MT_0000000010  20.38.1100  20.39.1002  upgrade  burn
charlie  0000:06:00.0  -                               MT_0000000099  14.32.1010  -           Nothing  -
echo     0000:05:00.0  -                               MT_0000000099  14.32.1010  -           Nothing  -
golf     0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
hotel    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn

6 of 8 hosts reported 9 adapters: 6 to burn, 1 held, 2 with nothing to do
skipped: delta (no adapter of this maker on the host)
EOF
)"
expect "the fleet summary saved" "$summary" "$(sed '/^failed: /d; /^burn: /d' "$work/reports/summary.txt")"
grep -q "^failed: foxtrot (zorbex -d ended with status 2: zorbex: Firmware version or PSID of 0000:05:00.0" \
    "$work/reports/summary.txt" ||
    fail "the fleet summary names foxtrot's failure"
expect "the fleet summary shown" "$(cat "$work/reports/summary.txt")" \
    "$(message discover "Show the fleet summary" alpha)"
expect "discovery burns nothing" "$adapters_before" "$(adapters)"
expect "the results' layout: schema, zorbex's status, PSIDs, null where unknown" "$(printf '%s\n' \
    "bravo 2 0 MT_0000000008,MT_0000000010,MT_0000000008" "delta 2 2 " \
    "echo 2 0 None:MT_0000000099" "foxtrot 2 2 ")" "$(python3 - "$work"/reports/{bravo,delta,echo,foxtrot}.json <<'EOF'
import json, sys
for path in sys.argv[1:]:
    r = json.load(open(path))
    assert r["time"].endswith("Z"), r
    print(r["host"], r["schema_version"], r["exit_status"], ",".join(
        a["psid"] if a["name"] else "%s:%s" % (a["target_version"], a["psid"]) for a in r["adapters"]))
EOF
)"
# The first discovery pushes zorbex and the repository to every host, in the same task.
expect "the failed zorbex -d fails its own task; the others got the archive" "foxtrot failed" \
    "$(outcomes discover "Write the discovery report (zorbex -d)" | grep -v ' changed$')"
checked discover

# ---- Check mode: the plan of every host but foxtrot, shown without -v, asked of the
# hosts (zorbex -d into a temporary report), with a diff per adapter ----

log_of() { cat "$work/hosts/$1/server/mstflint.log"; }
# saved_files: the checksum of every file of the control node's reports folder and of
# the hosts' working folders but zorbex's log.
saved_files() {
    (cd "$work" && find reports hosts/*/server -type f ! -name mstflint.log -print0 | sort -z |
        xargs -0 sha256sum)
}
# A discovery in check mode asks the hosts (zorbex -d into a temporary report), pushes
# nothing, keeps no report, saves its results apart, and sums up what it found on the
# hosts now: bravo's stored report, made stale here, says 0000:05:00.0 is current.
cp "$work/reports/bravo.xml" "$work/bravo.xml"
sed -i 's|<active_version value="16.35.1012"/>|<active_version value="16.35.2000"/>|' \
    "$work/reports/bravo.xml"
files_before="$(saved_files)"
playbook discover_check discover --check --limit bravo,delta
expect "discover.yml --check succeeds" 0 "$status"
expect "the check's results, saved apart" "$(printf '%s\n' \
    "bravo discover reported 3 adapter(s) reported" \
    "delta discover skipped no adapter of this maker on the host")" \
    "$(python3 - "$work"/reports/{bravo,delta}.check.json <<'EOF'
import json, sys
for path in sys.argv[1:]:
    r = json.load(open(path))
    print(r["host"], r["stage"], r["outcome"], r["reason"])
EOF
)"
expect "the check's summary: what bravo has now, not its stored report" "$(cat <<'EOF'
HOST   ADAPTER       PRODUCT                         PSID           INSTALLED   AVAILABLE   ACTION   APPLY
-----  ------------  ------------------------------  -------------  ----------  ----------  -------  -----
bravo  0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  burn
bravo  0000:06:00.0  Single-port InfiniBand adapter  MT_0000000010  20.39.1002  20.39.1002  rewrite  held
bravo  0000:08:00.0  Dual-port 25GbE adapter         MT_0000000008  16.34.1002  16.35.2000  upgrade  burn

1 of 2 hosts reported 3 adapters: 2 to burn, 1 held, 0 with nothing to do
skipped: delta (no adapter of this maker on the host)
EOF
)" "$(sed '/^burn: /d' "$work/reports/summary.check.txt")"
expect "the check's summary shown" "$(cat "$work/reports/summary.check.txt")" \
    "$(message discover_check "Show the fleet summary" bravo)"
expect "the check pushes nothing and writes over no result, report or summary" "$files_before" \
    "$(saved_files | grep -v '\.check\.\(json\|txt\)$')"
rm "$work"/reports/{bravo,delta}.check.json "$work/reports/summary.check.txt"
mv "$work/bravo.xml" "$work/reports/bravo.xml"
checked discover_check

# golf's stored report says it has its target already; the host says otherwise.
cp "$work/reports/golf.xml" "$work/golf.xml"
sed -i 's|<active_version value="16.35.1012"/>|<active_version value="16.35.2000"/>|' \
    "$work/reports/golf.xml"
files_before="$(saved_files)"
playbook check apply --check --diff -e zorbex_approve=alpha,bravo,charlie,delta,echo,golf,hotel
expect "apply.yml --check succeeds" 0 "$status"
expect "bravo's plan" "$(printf '%s\n' "planned: would burn 2 adapter(s)" \
    "0000:05:00.0 Dual-port 25GbE adapter: installed 16.35.1012, target 16.35.2000, upgrade -> burn" \
    "0000:06:00.0 Single-port InfiniBand adapter: installed 20.39.1002, target 20.39.1002, rewrite -> held (not approved)" \
    "0000:08:00.0 Dual-port 25GbE adapter: installed 16.34.1002, target 16.35.2000, upgrade -> burn")" \
    "$(message check "Show what the apply does on the host" bravo)"
expect "the hosts with nothing to do in the plan" "$(printf '%s\n' \
    "skipped: no adapter of this maker on the host" \
    "skipped: nothing to burn: no adapter's action asks for a burn" \
    "0000:05:00.0 -: installed 14.32.1010, target -, Nothing -> nothing to do" \
    "skipped: not approved: zorbex_approve does not name it")" \
    "$(message check "Show what the apply does on the host" delta
       message check "Show what the apply does on the host" echo
       message check "Show what the apply does on the host" foxtrot)"
grep -q '"planned: would burn 2 adapter(s)",' "$work/check.log" ||
    fail "the plan is on the screen without -v"
expect "the plan's fleet summary, saved apart" "$(printf '%s\n' \
    "burnt: none" \
    "would burn: alpha (would burn 1 adapter(s)), bravo (would burn 2 adapter(s)), charlie (would burn 1 adapter(s)), golf (would burn 1 adapter(s)), hotel (would burn 1 adapter(s))" \
    "skipped: delta (no adapter of this maker on the host), echo (nothing to burn: no adapter's action asks for a burn), foxtrot (not approved: zorbex_approve does not name it)" \
    "failed: none" "awaiting reboot: none")" "$(rollout_lines rollout.check.txt)"
expect "golf's plan is what the host has, not what its stored report says" \
    "0000:05:00.0 16.35.1012 16.35.2000 - would burn reboot_pending=false" \
    "$(adapter_results golf.check)"
expect "the hosts that would burn are changed" "$(printf '%s\n' \
    "alpha failures=0 changed=1" "bravo failures=0 changed=1" "charlie failures=0 changed=1" \
    "delta failures=0 changed=0" "echo failures=0 changed=0" "foxtrot failures=0 changed=0" \
    "golf failures=0 changed=1" "hotel failures=0 changed=1")" "$(recap check)"
for line in "-before: 0000:05:00.0 16.35.1012" "+after: 0000:05:00.0 16.35.2000" \
    "-before: 0000:08:00.0 16.34.1002" "+after: 0000:08:00.0 16.35.2000"; do
    grep -qxF -- "$line" "$work/check.log" || fail "--diff shows $line"
done
expect "check mode burns nothing" "$adapters_before" "$(adapters)"
expect "check mode writes over no result, report or file on the hosts" "$files_before" \
    "$(saved_files | grep -v '\.check\.\(json\|txt\)$')"
mv "$work/golf.xml" "$work/reports/golf.xml"
checked check

# ---- A rollout in batches of two that alpha's failed burn stops ----

burn_task="Burn the approved adapters and verify them (zorbex -u --json)"
reboot_notice="1 adapter(s) burnt; the new firmware is loaded at the next reboot of bravo,\
 which is yours to schedule (or set zorbex_reboot)"
logs_before="$(log_of charlie; log_of delta)"
playbook stopped apply -e zorbex_serial=2 -e zorbex_approve=alpha,bravo/0000:05:00.0,charlie
expect "apply.yml fails" 2 "$status"
# The firmware tool's words come from the data file that zorbex's error line names
# (its name is zorbex's own, /tmp/dataXXXXXX).
expect "alpha's burn failed, in zorbex's and the firmware tool's words" \
    "zorbex -u ended with status 2; 0000:05:00.0: zorbex failed to burn it (failed: exit status\
 1); zorbex: Upgrade failed; /tmp/dataXXXXXX (the firmware tool: -E- Burning FW image failed:\
 the flash did not take the write.); zorbex: read_discovery_report: Error at\
 read_NIC_FW_xml_file" \
    "$(message stopped "Fail the host whose apply failed or that was not reached" alpha |
        sed 's|/tmp/data[A-Za-z0-9]\{6\} |/tmp/dataXXXXXX |')"
expect "bravo's burn waits for the reboot" "$reboot_notice" \
    "$(message stopped "Tell that the new firmware waits for a reboot" bravo)"
expect "the failed burn fails its own task" "$(printf '%s\n' "alpha failed" "bravo changed")" \
    "$(outcomes stopped "$burn_task")"
expect "the rollout stopped before the later batches" \
    "$(printf '%s\n' "alpha failures=1 changed=1" "bravo failures=0 changed=2")" "$(recap stopped)"
burnt_image=./nic_fw/fw-16.35.2000.bin
bravo_burnt="${adapters_before/"bravo 0000:05:00.0 16.35.1012 "/"bravo 0000:05:00.0 16.35.2000 $burnt_image"}"
expect "only bravo's approved adapter was burnt" "$bravo_burnt" "$(adapters)"
expect "the report pushed to bravo holds the rest back" "$(printf '%s\n' \
    "0000:05:00.0 16.35.1012 16.35.2000 upgrade" \
    "0000:06:00.0 20.39.1002 20.39.1002 Nothing" \
    "0000:08:00.0 16.34.1002 16.35.2000 Nothing")" \
    "$(report_lines "$work/hosts/bravo/server/fleet-reviewed.xml")"
expect "bravo's result, verified" "$(printf '%s\n' \
    "0000:05:00.0 16.35.1012 16.35.2000 16.35.2000 burnt reboot_pending=true" \
    "0000:06:00.0 20.39.1002 20.39.1002 - held reboot_pending=false" \
    "0000:08:00.0 16.34.1002 16.35.2000 - held reboot_pending=false")" "$(adapter_results bravo)"
# What zorbex's run document tells of the burn: the image, its checksum, and the old
# firmware that still runs until the reboot.
image_sha256="$(sha256sum "$repository/nic_fw/fw-16.35.2000.bin" | cut -d' ' -f1)"
expect "bravo's burn, as zorbex recorded it" \
    "0000:05:00.0 ./nic_fw/fw-16.35.2000.bin $image_sha256 T 16.35.1012" "$(burn_facts bravo)"
# The tool failed: zorbex read nothing back.
expect "alpha's result" "0000:05:00.0 16.35.1012 16.35.2000 - failed reboot_pending=false" \
    "$(adapter_results alpha)"
expect "the fleet summary when the rollout stops" "$(printf '%s\n' \
    "burnt: bravo" \
    "failed: alpha ($(message stopped "Fail the host whose apply failed or that was not reached" alpha))" \
    "awaiting reboot: bravo" \
    "not reached: charlie, delta, echo, foxtrot, golf, hotel")" "$(rollout_lines)"
expect "the fleet summary's table" "$(printf '%s\n' \
    "HOST   ADAPTER       PRODUCT                         BEFORE      TARGET      AFTER       OUTCOME" \
    "-----  ------------  ------------------------------  ----------  ----------  ----------  -------" \
    "alpha  0000:05:00.0  Dual-port 25GbE adapter         16.35.1012  16.35.2000  -           failed" \
    "bravo  0000:05:00.0  Dual-port 25GbE adapter         16.35.1012  16.35.2000  16.35.2000  burnt" \
    "bravo  0000:06:00.0  Single-port InfiniBand adapter  20.39.1002  20.39.1002  -           held" \
    "bravo  0000:08:00.0  Dual-port 25GbE adapter         16.34.1002  16.35.2000  -           held")" \
    "$(sed '/^$/,$d' "$work/reports/rollout.txt")"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert sorted(r) == sys.argv[2:], r;
assert r["charlie"]["outcome"] == "not reached" and r["bravo"]["outcome"] == "burnt", r' \
    "$work/reports/rollout.json" "${hosts[@]}" || fail "rollout.json holds the result of every host"
expect "zorbex did not run on the later hosts" "$logs_before" "$(log_of charlie; log_of delta)"
checked stopped

# ---- Review: the administrator holds charlie's upgrade back ----

sed -i 's|<action value="upgrade"/>|<action value="Nothing"/>|' "$work/reports/charlie.xml"
playbook summary summary -e zorbex_approve=bravo/0000:08:00.0,charlie
expect "summary.yml succeeds" 0 "$status"
expect "the summary of the reviewed reports with the approval" "$(printf '%s\n' \
    "alpha    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "bravo    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "bravo    0000:06:00.0  Single-port InfiniBand adapter  MT_0000000010  20.39.1002  20.39.1002  rewrite  held" \
    "bravo    0000:08:00.0  Dual-port 25GbE adapter         MT_0000000008  16.34.1002  16.35.2000  upgrade  burn" \
    "charlie  0000:05:00.0  Single-port InfiniBand adapter  MT_0000000010  20.38.1100  20.39.1002  Nothing  -" \
    "charlie  0000:06:00.0  -                               MT_0000000099  14.32.1010  -           Nothing  -" \
    "echo     0000:05:00.0  -                               MT_0000000099  14.32.1010  -           Nothing  -" \
    "golf     0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "hotel    0000:05:00.0  Dual-port 25GbE adapter         MT_0000000008  16.35.1012  16.35.2000  upgrade  held" \
    "" \
    "6 of 8 hosts reported 9 adapters: 1 to burn, 5 held, 3 with nothing to do" \
    "skipped: delta (no adapter of this maker on the host)")" \
    "$(sed -n '3,14p' "$work/reports/summary.txt")"
checked summary

# An approval that names no host of the inventory, or no adapter of a host's report,
# is an error, not a hold of everything.
playbook approval summary -e zorbex_approve=nod01,bravo/0000:09:00.0
expect "summary.yml refuses the approval" 2 "$status"
expect "the approval's faults" "zorbex_approve names nod01, which is no host of the inventory;\
 zorbex_approve names bravo/0000:09:00.0, but the report of bravo lists no adapter at 0000:09:00.0" \
    "$(message approval "Check that zorbex_approve names hosts of the inventory and adapters of their reports" alpha)"
# A misspelt setting, and one of the wrong type, are errors too.
playbook misspelt summary -e zorbex_aprove=bravo
expect "summary.yml refuses a misspelt setting" 2 "$status"
message misspelt "Check that every zorbex_ variable is one the role knows" alpha |
    grep -q "^unknown variable(s) zorbex_aprove: the role tolvane.zorbex.fleet knows zorbex_command, " ||
    fail "the misspelt setting is named"
playbook mistyped summary -e '{"zorbex_approved_actions": {"upgrade": 1}}'
expect "summary.yml refuses a setting of the wrong type" 2 "$status"
grep -q "zorbex_approved_actions" "$work/mistyped.log" || fail "the setting of the wrong type is named"
checked approval

# ---- Apply what is approved, one host at a time: bravo's other adapter burns,
# charlie has nothing left to burn, the others are not approved ----

logs_before="$(log_of alpha; log_of charlie)"
playbook applied apply -e zorbex_approve=bravo/0000:08:00.0,charlie
expect "apply.yml succeeds" 0 "$status"
expect "zorbex -u ran on bravo and burnt" "bravo changed" \
    "$(outcomes applied "$burn_task" | grep -v ' skipped$')"
expect "bravo changed, the others ok" "$(printf '%s\n' \
    "alpha failures=0 changed=0" "bravo failures=0 changed=2" \
    "charlie failures=0 changed=0" "delta failures=0 changed=0" "echo failures=0 changed=0" \
    "foxtrot failures=0 changed=0" "golf failures=0 changed=0" "hotel failures=0 changed=0")" \
    "$(recap applied)"
expect "the reboot is left to the administrator, for both burns" "${reboot_notice/#1 /2 }" \
    "$(message applied "Tell that the new firmware waits for a reboot" bravo)"
expect "bravo's second adapter burnt, nothing else" \
    "${bravo_burnt/"bravo 0000:08:00.0 16.34.1002 "/"bravo 0000:08:00.0 16.35.2000 $burnt_image"}" \
    "$(adapters)"
expect "the fleet summary at the last batch" "$(printf '%s\n' \
    "burnt: bravo" \
    "skipped: alpha (not approved: zorbex_approve does not name it), charlie (nothing to burn: no adapter's action asks for a burn), delta (not approved: zorbex_approve does not name it), echo (not approved: zorbex_approve does not name it), foxtrot (not approved: zorbex_approve does not name it), golf (not approved: zorbex_approve does not name it), hotel (not approved: zorbex_approve does not name it)" \
    "failed: none" "awaiting reboot: bravo")" "$(rollout_lines)"
expect "the fleet summary is shown once, at the last batch" "hotel ok" \
    "$(outcomes applied "Show the fleet summary of the rollout" | grep -v ' skipped$')"
expect "zorbex did not run on charlie or alpha" "$logs_before" "$(log_of alpha; log_of charlie)"
checked applied

# ---- The same approval applied again: bravo's adapter has its target already,
# so the apply burns nothing and reports ok ----

adapters_applied="$(adapters)"
playbook again apply -e zorbex_serial=8 -e zorbex_approve=bravo/0000:08:00.0
expect "apply.yml succeeds again" 0 "$status"
expect "zorbex -u ran on bravo and burnt nothing" "bravo ok" \
    "$(outcomes again "$burn_task" | grep -v ' skipped$')"
expect "the module says why" "nothing burnt; 1 adapter(s) had their target version already" \
    "$(message again "$burn_task" bravo)"
expect "no host changed" "" "$(recap again | grep -v 'failures=0 changed=0' || true)"
expect "bravo's result: current, and its earlier burns still wait for a reboot" \
    "bravo apply current reboot_pending=true: nothing burnt; 1 adapter(s) had their target version already" \
    "$(results | grep '^bravo ')"
expect "bravo's adapters: current, the burnt ones still waiting for a reboot" "$(printf '%s\n' \
    "0000:05:00.0 16.35.1012 16.35.2000 - held reboot_pending=true" \
    "0000:06:00.0 20.39.1002 20.39.1002 - held reboot_pending=false" \
    "0000:08:00.0 16.35.2000 16.35.2000 16.35.2000 current reboot_pending=true")" \
    "$(adapter_results bravo)"
expect "the fleet summary: already current, awaiting reboot" \
    "$(printf '%s\n' "already current: bravo" "awaiting reboot: bravo")" \
    "$(rollout_lines | grep '^already current: \|^awaiting reboot: ')"
expect "no adapter was burnt again" "$adapters_applied" "$(adapters)"
expect "bravo's log records no further burn" 2 \
    "$(grep -c "Upgrade SUCCESS" "$work/hosts/bravo/server/mstflint.log")"
grep -q "read_discovery_report: 0000:08:00.0 already has firmware 16.35.2000; nothing to do" \
    "$work/hosts/bravo/server/mstflint.log" || fail "bravo's log says there was nothing to do"
checked again

# ---- Another zorbex run holds hotel's lock: the apply burns nothing there and fails
# with zorbex's words ----

adapters_locked="$(adapters)"
# The holder is the process that holds the lock: it ends, and the lock with it, when
# it is killed or after a minute.
(exec 9>"$work/hosts/hotel/run-lock/zorbex.lock" && flock -x 9 && exec sleep 60) &
holder=$!
sleep 0.2
playbook locked apply -e zorbex_serial=8 -e zorbex_approve=hotel
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
expect "apply.yml fails on hotel" 2 "$status"
message locked "Fail the host whose apply failed or that was not reached" hotel | grep -qx "nothing burnt: zorbex -u ended\
 with status 4: zorbex: another zorbex run (process [^)]*) is working on this server; try\
 again when it has ended" || fail "hotel's failure says that another zorbex run works there"
expect "hotel's result" "hotel apply failed" "$(results | grep '^hotel ' | cut -d' ' -f1-3)"
expect "nothing was burnt" "$adapters_locked" "$(adapters)"
checked locked

# ---- alpha's sshd stops: its discovery is unreachable, its earlier report is kept and
# shown as such, and an apply at serial 1 or 4 stops at its batch, with the fleet
# summary naming every host ----

adapters_unreachable="$(adapters)"
ssh_fleet_stop_host 0
playbook unreached_discover discover --limit alpha,bravo,golf,hotel
expect "discover.yml fails for alpha" "$(printf '%s\n' "alpha failures=1" "bravo failures=0" \
    "golf failures=0" "hotel failures=0")" "$(recap unreached_discover | cut -d' ' -f1,2)"
# The host not reached fails its discovery task, with Ansible's message.
expect "the hosts reached have the archive already: nothing is pushed" \
    "$(printf '%s\n' "alpha failed" "bravo ok" "golf ok" "hotel ok")" \
    "$(outcomes unreached_discover "Write the discovery report (zorbex -d)")"
expect "a discovery keeps bravo's burns waiting for a reboot it has not had" \
    "bravo discover reported reboot_pending=true: 3 adapter(s) reported" "$(results | grep '^bravo ')"
unreachable_reason="$(message unreached_discover "Write the discovery report (zorbex -d)" alpha)"
case $unreachable_reason in
"host not reached: Failed to connect to the host via ssh: "*) ;;
*) fail "alpha's discovery tells Ansible's message: $unreachable_reason" ;;
esac
expect "alpha's result: unreachable" "alpha discover unreachable reboot_pending=false: $unreachable_reason" \
    "$(results | grep '^alpha ')"
[ -f "$work/reports/alpha.xml" ] || fail "alpha's earlier report is kept"
grep -qx "unreachable: alpha ($unreachable_reason; report of [0-9-]* [0-9:]* UTC, host not reached now)" \
    "$work/reports/summary.txt" || fail "the summary shows alpha's report as an earlier one"
grep -q "^3 of 4 hosts reported " "$work/reports/summary.txt" ||
    fail "alpha's earlier report does not count as reported now"
checked unreached_discover

for serial in 1 4; do
    playbook "unreached_$serial" apply -e zorbex_serial=$serial -e zorbex_approve=alpha,golf
    expect "apply.yml at serial $serial fails" 2 "$status"
    case $serial in
    1) later="bravo, charlie, delta, echo, foxtrot, golf, hotel" ;;
    4) later="echo, foxtrot, golf, hotel" ;;
    esac
    expect "the rollout at serial $serial stops at alpha's batch, and names every host" \
        "$(printf '%s\n' "unreachable: alpha (host not reached: " "not reached: $later")" \
        "$(rollout_lines | sed -n 's/^\(unreachable: alpha (host not reached: \).*/\1/p; /^not reached: /p')"
    expect "alpha's apply result at serial $serial" "alpha apply unreachable" \
        "$(results | grep '^alpha ' | cut -d' ' -f1-3)"
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1]));
assert all(isinstance(r[host], dict) and r[host]["outcome"] for host in sys.argv[2:]), r' \
        "$work/reports/rollout.json" "${hosts[@]}" || fail "rollout.json has an outcome for every host"
    expect "nothing burnt at serial $serial" "$adapters_unreachable" "$(adapters)"
    checked "unreached_$serial"
done

# ---- Reboot and check: golf and hotel burn in one batch, reboot and confirm ----

playbook rebooted apply -e zorbex_serial=2 -e zorbex_approve=golf,hotel -e zorbex_reboot=true
expect "apply.yml with zorbex_reboot succeeds" 0 "$status"
# bravo, not approved now, still waits for the reboot of its earlier burns.
expect "golf and hotel rebooted, and bravo" "$(printf '%s\n' "bravo changed" "golf changed" \
    "hotel changed")" \
    "$(outcomes rebooted "Reboot the host to load the new firmware" | grep -v ' skipped$')"
for host in "${hosts[@]}"; do
    case $host in bravo | golf | hotel) count=1 ;; *) count=0 ;; esac
    expect "$host rebooted $count time(s)" "$count" \
        "$( (wc -l <"$work/hosts/$host/root-home/reboots") 2>/dev/null || echo 0)"
done
expect "their results after the reboot" "$(printf '%s\n' \
    "golf reboot burnt reboot_pending=false: rebooted; zorbex -d confirms the new firmware" \
    "hotel reboot burnt reboot_pending=false: rebooted; zorbex -d confirms the new firmware")" \
    "$(results | grep '^golf \|^hotel ')"
expect "golf's adapter after the reboot" \
    "0000:05:00.0 16.35.1012 16.35.2000 16.35.2000 burnt reboot_pending=false" \
    "$(adapter_results golf)"
expect "golf's burn, its new firmware running after the reboot" \
    "0000:05:00.0 ./nic_fw/fw-16.35.2000.bin $image_sha256 T None" "$(burn_facts golf)"
expect "no host awaits a reboot" "awaiting reboot: none" \
    "$(rollout_lines | grep '^awaiting reboot: ')"
expect "bravo's earlier burns, checked after its reboot" "$(printf '%s\n' \
    "0000:05:00.0 16.35.2000 16.35.2000 16.35.2000 held reboot_pending=false" \
    "0000:06:00.0 20.39.1002 20.39.1002 - held reboot_pending=false" \
    "0000:08:00.0 16.35.2000 16.35.2000 16.35.2000 held reboot_pending=false")" \
    "$(adapter_results bravo)"
grep -q '^    "host": "golf",$' "$work/reports/golf.json" || fail "golf.json is laid out"
checked rebooted

# ---- A burn that the tool reports done but that wrote nothing: zorbex's check after the
# burn fails it, and so does the host, with the version zorbex read back ----

sed -i '0,/<action value="Nothing"\/>/s//<action value="upgrade"\/>/' "$work/reports/charlie.xml"
echo burn=writes_nothing >>"$work/hosts/charlie/adapters/0000:05:00.0"
playbook unwritten apply -e zorbex_serial=8 -e zorbex_approve=charlie
expect "apply.yml fails on charlie" 2 "$status"
expect "charlie's burn task fails" "charlie failed" \
    "$(outcomes unwritten "$burn_task" | grep -v ' skipped$')"
message unwritten "Fail the host whose apply failed or that was not reached" charlie |
    grep -qx "zorbex -u ended with status 2; 0000:05:00.0: zorbex failed to burn it (.*); zorbex:\
 0000:05:00.0 shows firmware 20.38.1100 after the burn of [^;]*fw-20.39.1002.bin; expected\
 20.39.1002.*" || fail "charlie's failure tells what zorbex read back after the burn"
expect "charlie's result: the version zorbex read back" \
    "0000:05:00.0 20.38.1100 20.39.1002 20.38.1100 failed reboot_pending=false" \
    "$(adapter_results charlie | grep '^0000:05:00.0 ')"
checked unwritten

# ---- A zorbex that writes no run document (one older than --json) fails the host with
# its standard error ----

playbook no_document discover --limit echo \
    -e '{"zorbex_command": "sh -c '\''echo zorbex: unknown option --json >&2; exit 1'\'' zorbex"}'
expect "discover.yml fails on echo" 2 "$status"
expect "echo's failure quotes zorbex's standard error" "zorbex -d --json ended with status 1 and\
 wrote no run document on standard output (is it older than --json, or did it crash?); its\
 standard error: zorbex: unknown option --json" \
    "$(message no_document "Write the discovery report (zorbex -d)" echo)"
checked no_document

echo "the fleet cycle passed over SSH: discover, a check-mode plan, a stopped rollout, review," \
    "an apply, the same apply again, a host whose lock another run holds, and an apply with" \
    "reboot and check, a burn that wrote nothing, and a zorbex without a run document"
