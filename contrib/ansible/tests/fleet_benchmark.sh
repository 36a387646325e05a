#!/usr/bin/env bash
# fleet_benchmark.sh ZORBEX SIMULATOR WORK HOSTS [QUERY_MS]: times the collection's
# discover and apply playbooks over SSH on HOSTS simulated hosts (ssh_hosts.sh), with
# as many forks as hosts and the apply in one batch, each host with two adapters to
# upgrade that answer a query in QUERY_MS milliseconds (default 0: at once) and burn
# at once. Prints each playbook's wall time on the control node beside the slowest
# host's own zorbex time (its zorbex runs of that playbook, added up) and their
# ratio, both measured in the same run, and fails when a host did not end burnt.
# Needs root; exits 77 (skipped) without it or without Ansible and sshd.
set -euo pipefail

[ $# -eq 4 ] || [ $# -eq 5 ] ||
    { echo "usage: fleet_benchmark.sh ZORBEX SIMULATOR WORK HOSTS [QUERY_MS]" >&2; exit 64; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../../.." && pwd)"
# shellcheck source=../../../scripts/lib/simulated_server.sh
. "$top/scripts/lib/simulated_server.sh"
# shellcheck source=ssh_hosts.sh
. "$here/ssh_hosts.sh"

ssh_fleet_require
ssh_fleet_isolate "$0" "$@" || { echo "fleet_benchmark: cannot make the namespaces" >&2; exit 1; }
zorbex="$(realpath "$1")" simulator="$(realpath "$2")" work="$(realpath -m "$3")" count=$4
query_ms=${5:-0}
if ! [[ "$count" =~ ^[1-9][0-9]*$ ]] || [ "$count" -gt 200 ]; then
    echo "fleet_benchmark: HOSTS must be 1 to 200" >&2
    exit 64
fi
[[ "$query_ms" =~ ^[0-9]+$ ]] || { echo "fleet_benchmark: QUERY_MS must be a number" >&2; exit 64; }

ssh_fleet_fresh_work "$work"
trap ssh_fleet_stop EXIT
ssh_fleet_prepare "$work"

source_root="$work/repository-source"
sim_lay_out "$source_root" "$zorbex" "$simulator"
sim_image "$source_root" fw-16.35.2000.bin 16.35.2000 MT_0000000008
cat >"$source_root/server/nic_fw/NICFWData.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<firmware>
    <image name="Dual-port 25GbE adapter" venid="15B3" devid="1017" subvenid="15B3"
           PSID="MT_0000000008" subdevid="0006" rom="16.35.2000" fwFile="fw-16.35.2000.bin"/>
</firmware>
EOF

# address_of I: the address of host I (1 and on): 127.0.1.2, 127.0.1.3 and on.
address_of() { echo "127.0.$((1 + $1 / 250)).$((1 + $1 % 250))"; }

hosts=() addresses=()
for ((i = 1; i <= count; i++)); do
    host=$(printf 'node%03d' "$i")
    hosts+=("$host")
    addresses+=("$(address_of "$i")")
    root="$work/hosts/$host"
    ssh_fleet_lay_out_host "$root" "$zorbex" "$simulator"
    for address in 0000:05:00.0 0000:06:00.0; do
        sim_pci_device "$root" "$address" 0x15b3 0x1017 0x15b3 0x0006 0x020000
        sim_adapter "$root" "$address" 16.35.1012 MT_0000000008 burn_ms=0 "query_ms=$query_ms"
    done
    ssh_fleet_add_host "$work" "$host" "${addresses[-1]}" "$root"
    # The host's own program: a checkout under /tmp is out of its sight.
    install -m 0755 "$here/timed_zorbex" "$root/usr-local-bin/timed_zorbex"
done
ssh_fleet_wait "${addresses[@]}"

{
    ssh_fleet_inventory_head "$work" "$source_root/server" "$zorbex"
    # Every zorbex run of a host appends its start and end to the host's /root.
    echo "    zorbex_command: /usr/local/bin/timed_zorbex"
    echo "  hosts:"
    for i in "${!hosts[@]}"; do
        echo "    ${hosts[$i]}:"
        echo "      ansible_host: ${addresses[$i]}"
    done
} >"$work/inventory.yml"
ssh_fleet_ansible "$work" "$count"
# Each playbook's tasks and their starts, to tell where its time goes.
export ANSIBLE_CALLBACK_PLUGINS="$here/callback_plugins" ANSIBLE_CALLBACKS_ENABLED=fleet_record
# As the README's example sets it: one SSH command per module run instead of four.
export ANSIBLE_PIPELINING=True

now_ns() { date +%s%N; }

# slowest: the largest sum of one host's zorbex run times (ms) since the last call.
slowest() {
    local host file
    for host in "${hosts[@]}"; do
        file="$work/hosts/$host/root-home/zorbex-times"
        [ -f "$file" ] || continue
        awk '{ total += $3 - $2 } END { printf "%d\n", total / 1000000 }' "$file"
        rm -f "$file"
    done | sort -n | tail -1
}

# timed NAME PLAYBOOK [ARGUMENT...]: runs it, output in NAME.log; prints the wall ms.
timed() {
    local name=$1 playbook=$2 start end
    shift 2
    start=$(now_ns)
    (cd "$work" && ZORBEX_FLEET_RECORD="$work/$name.json" ansible-playbook -i inventory.yml "tolvane.zorbex.$playbook" "$@") \
        >"$work/$name.log" 2>&1 || {
        tail -40 "$work/$name.log" >&2
        echo "fleet_benchmark: $playbook failed; its output is in $work/$name.log" >&2
        exit 1
    }
    end=$(now_ns)
    echo $(((end - start) / 1000000))
}

# The first discovery pushes zorbex and the repository; the second finds them
# there, as every later one does.
first_ms=$(timed first-discover discover)
first_host_ms=$(slowest)
discover_ms=$(timed discover discover)
discover_host_ms=$(slowest)
apply_ms=$(timed apply apply -e zorbex_serial="$count")
apply_host_ms=$(slowest)

burnt=$(grep -l '"outcome": "burnt"' "$work"/reports/node*.json | wc -l)
[ "$burnt" -eq "$count" ] || { echo "fleet_benchmark: $burnt of $count hosts burnt" >&2; exit 1; }

echo "fleet of $count hosts over SSH, forks $count, apply in one batch, adapters answering a" \
    "query in $query_ms ms:"
printf '  %-14s %7s %22s %7s\n' playbook "wall s" "slowest host's zorbex s" ratio
for row in "discover $discover_ms $discover_host_ms" "apply $apply_ms $apply_host_ms" \
    "first-discover $first_ms $first_host_ms"; do
    echo "$row" | awk '{ printf "  %-14s %7.1f %22.3f %7.1f\n", $1, $2 / 1000, $3 / 1000,
                                ($3 > 0 ? $2 / $3 : 0) }'
done
echo "  (ratio: the playbook's wall time over the slowest host's own zorbex time; the burns"
echo "   take no time of their own; first-discover pushes zorbex and the repository, the"
echo "   discover after it finds them on the hosts)"
for name in discover apply; do
    echo "the longest tasks of $name (s):"
    python3 - "$work/$name.json" <<'EOF'
import json, sys
record = json.load(open(sys.argv[1]))
tasks = record["tasks"]
ends = [task["start"] for task in tasks[1:]] + [record["end"]]
spans = sorted(((end - task["start"], task["name"].split(" : ")[-1])
                for task, end in zip(tasks, ends)), reverse=True)
for span, name in spans[:6]:
    print("  %6.2f  %s" % (span, name))
print("  %6.2f  in all, %d tasks, the first starting at %.2f" % (
    record["end"], len(tasks), tasks[0]["start"] if tasks else 0))
EOF
done
