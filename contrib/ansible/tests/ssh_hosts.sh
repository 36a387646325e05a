# shellcheck shell=bash
# Shell functions that run a fleet of simulated servers reached over SSH, the way
# Ansible reaches real ones. Sourced by the fleet test (fleet_test.sh) and the
# fleet benchmark (fleet_benchmark.sh, which scripts/benchmark runs), after
# scripts/lib/simulated_server.sh.
#
# Everything runs as root inside namespaces of its own (ssh_fleet_isolate): a
# network namespace, so that the sshd of every host listens on its own address
# of a loopback that nothing else shares and nothing leaves; and a PID
# namespace, so that whatever the run leaves behind ends with it. Each host is a
# server root (sim_lay_out) whose sshd runs in a private mount namespace of its
# own (host_sshd), so that every SSH session of the host sees that host's
# simulated server, its /srv, /usr/local/bin, /home and /root, and its own
# /etc/passwd, /etc/shadow and /etc/sudoers with the login user ssh_fleet_user,
# who may become root through sudo. This machine's own /etc stays as it is.
#
# In a host's server root, besides the simulated server:
#   etc/          passwd, group, shadow, sudoers and hosts shown over /etc
#   sshd/         sshd_config, the host key, sshd.log
#   home/         shown as /home: the login user's home, with the client's key in
#                 .ssh/authorized_keys
#   root-home/    shown as /root
#   srv/          shown as /srv; server/ is shown as /srv/firmware
#   usr-local-bin/ shown as /usr/local/bin
#   run/          shown as /run: sshd's privilege separation folder, and lock/,
#                 over which sim_enter shows the server's run-lock/ (the host's
#                 own run lock)

ssh_fleet_user=deploy

# ssh_fleet_require: exits 77 (skipped) unless Ansible, sshd, sudo and
# ssh-keygen are installed and this is root (each host's sshd logs its user in).
ssh_fleet_require() {
    local program
    for program in ansible-playbook /usr/sbin/sshd sudo ssh-keygen; do
        command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
    done
    [ "$(id -u)" -eq 0 ] || {
        echo "skipped: the SSH hosts need root (their sshd logs the fleet user in)"
        exit 77
    }
}

# ssh_fleet_isolate SCRIPT [ARGUMENT...]: runs the script again inside fresh
# network, PID and mount namespaces (once; inside, it returns at once) with the
# loopback up. Fails when the namespaces cannot be made (the fleet needs root:
# sshd logs its user in).
ssh_fleet_isolate() {
    if [ "${ZORBEX_SSH_FLEET_ISOLATED:-}" = yes ]; then
        ip link set lo up
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || return 1
    ZORBEX_SSH_FLEET_ISOLATED=yes exec unshare --net --pid --fork --kill-child --mount \
        --propagation private --mount-proc "$@"
}

# ssh_fleet_fresh_work WORK: an empty WORK (what an earlier run left there is
# removed), with WORK/hosts, where the hosts' server roots go, a link to a
# fresh folder under /var/tmp; ssh_fleet_hosts is set to that folder. A host's
# sshd shows its own /home, /root, /srv, /run and /usr/local/bin over this
# machine's, and keeps using its server root after that: the root must not lie
# under any of them, as a checkout (and its build folder) often does.
ssh_fleet_fresh_work() {
    local work=$1 old
    if [ -L "$work/hosts" ]; then
        old="$(readlink "$work/hosts")"
        case "$old" in
            /var/tmp/zorbex-fleet-hosts.*)
                chmod -R u+rwx "$old" 2>/dev/null || true
                rm -rf "$old"
                ;;
        esac
    fi
    chmod -R u+rwx "$work" 2>/dev/null || true
    rm -rf "$work"
    mkdir -p "$work"
    ssh_fleet_hosts="$(mktemp -d /var/tmp/zorbex-fleet-hosts.XXXXXX)"
    chmod 0755 "$ssh_fleet_hosts"
    ln -s "$ssh_fleet_hosts" "$work/hosts"
}

# ssh_fleet_prepare WORK: the client's key and known_hosts in WORK/ssh, and the
# login user's id (one this machine does not use).
ssh_fleet_prepare() {
    local work=$1
    mkdir -p "$work/ssh"
    : >"$work/ssh/known_hosts"
    ssh-keygen -q -t ed25519 -N "" -C "zorbex fleet test" -f "$work/ssh/id_ed25519"
    ssh_fleet_uid=4242
    while getent passwd "$ssh_fleet_uid" >/dev/null || getent group "$ssh_fleet_uid" >/dev/null; do
        ssh_fleet_uid=$((ssh_fleet_uid + 1))
    done
    ssh_fleet_pids=()
}

# ssh_fleet_lay_out_host ROOT ZORBEX SIMULATOR: a fresh server root for a host
# (sim_lay_out) without zorbex, the firmware tool and getmlnxinfo, which the
# playbooks bring.
ssh_fleet_lay_out_host() {
    local root=$1
    sim_lay_out "$@" || return 1
    rm "$root/bin/zorbex" "$root/server/nic_fw/mstflint" "$root/server/getmlnxinfo"
}

# ssh_fleet_add_host WORK NAME ADDRESS ROOT: makes the SSH side of the server
# root ROOT (laid out already, in ssh_fleet_hosts) and starts its sshd on
# ADDRESS:22.
ssh_fleet_add_host() {
    local work=$1 name=$2 address=$3 user=$ssh_fleet_user uid=$ssh_fleet_uid root
    root="$(realpath "$4")"
    mkdir -p "$root"/{etc,sshd,home/$user,root-home,srv/firmware,usr-local-bin,run/sshd,run/lock}
    chmod 0700 "$root/root-home"
    chown "$uid:$uid" "$root/home/$user"
    { cat /etc/passwd; echo "$user:x:$uid:$uid:fleet administrator:/home/$user:/bin/bash"; } \
        >"$root/etc/passwd"
    { cat /etc/group; echo "$user:x:$uid:"; } >"$root/etc/group"
    printf '%s:*:19000:0:99999:7:::\n' root "$user" >"$root/etc/shadow"
    printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$name" >"$root/etc/hosts"
    chmod 0640 "$root/etc/shadow"
    cat >"$root/etc/sudoers" <<EOF
Defaults env_reset
Defaults secure_path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The simulated adapters of this host: the simulator's state folder.
Defaults env_keep += "ZORBEX_SIMULATOR_STATE"
root ALL=(ALL:ALL) ALL
$user ALL=(ALL:ALL) NOPASSWD: ALL
EOF
    chmod 0440 "$root/etc/sudoers"
    ssh-keygen -q -t ed25519 -N "" -C "$name" -f "$root/sshd/host_key"
    # Where sshd looks for it, in the login user's home: the path that sshd
    # checks for safe ownership and modes is then the host's own /home.
    mkdir -m 0700 "$root/home/$user/.ssh"
    cp "$work/ssh/id_ed25519.pub" "$root/home/$user/.ssh/authorized_keys"
    chmod 0600 "$root/home/$user/.ssh/authorized_keys"
    chown -R "$uid:$uid" "$root/home/$user/.ssh"
    cat >"$root/sshd/sshd_config" <<EOF
ListenAddress $address:22
HostKey $root/sshd/host_key
PidFile none
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
UsePAM no
UseDNS no
MaxStartups 200
MaxSessions 50
Subsystem sftp internal-sftp
SetEnv ZORBEX_SIMULATOR_STATE=$root/adapters
LogLevel VERBOSE
EOF
    echo "$address $(cut -d' ' -f1,2 "$root/sshd/host_key.pub")" >>"$work/ssh/known_hosts"
    "$ssh_fleet_here/host_sshd" "$root" "$name" >>"$root/sshd/sshd.log" 2>&1 &
    ssh_fleet_pids+=($!)
}

# ssh_fleet_wait ADDRESS...: waits until the sshd of every address listens, at
# most thirty seconds in all (a loaded machine starts fifty of them slowly).
ssh_fleet_wait() {
    local address tries=300
    for address in "$@"; do
        until (exec 3<>"/dev/tcp/$address/22") 2>/dev/null; do
            tries=$((tries - 1))
            [ "$tries" -gt 0 ] || { echo "the sshd on $address does not listen" >&2; return 1; }
            sleep 0.1
        done
    done
}

# ssh_fleet_inventory_head WORK REPOSITORY ZORBEX: the start of the fleet's
# inventory (YAML): the group all and the first of its vars, those that reach
# the hosts over SSH as the login user, and the collection's repository,
# program and reports folder (reports/ where ansible-playbook starts). The
# caller adds its own vars, then the hosts.
ssh_fleet_inventory_head() {
    local work=$1 repository=$2 zorbex=$3
    cat <<EOF
all:
  vars:
    ansible_connection: ssh
    ansible_user: $ssh_fleet_user
    ansible_ssh_private_key_file: "$work/ssh/id_ed25519"
    ansible_ssh_common_args: >-
      -F /dev/null -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes
      -o UserKnownHostsFile=$work/ssh/known_hosts -o GlobalKnownHostsFile=/dev/null
      -o ConnectTimeout=10
    ansible_python_interpreter: /usr/bin/python3
    zorbex_repository: "$repository"
    zorbex_binary: "$zorbex"
    zorbex_reports_dir: reports
EOF
}

# ssh_fleet_ansible WORK FORKS: Ansible for the fleet, with FORKS forks and no
# configuration of this machine's or the user's: WORK/ansible.cfg, Ansible's
# own files on the control node under WORK/ansible (the hosts keep theirs in
# the login user's home, as real ones do), exported for ansible-playbook. The
# collection is built from the checkout and installed in WORK/collections, and
# the playbooks run from there, as from a collection an administrator installs.
# The SSH control sockets go to a short folder of their own under /tmp
# (ssh_fleet_control_dir, removed by ssh_fleet_stop): a Unix socket's path holds
# at most 107 bytes, which a checkout in a deep folder would pass.
ssh_fleet_ansible() {
    local work=$1 forks=$2 collection
    collection="$(dirname "$ssh_fleet_here")"
    ssh_fleet_control_dir="$(mktemp -d /tmp/zorbex-cp.XXXXXX)"
    printf '[defaults]\nforks = %d\ncollections_path = %s\n[ssh_connection]\ncontrol_path_dir = %s\n' \
        "$forks" "$work/collections" "$ssh_fleet_control_dir" >"$work/ansible.cfg"
    export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_HOME="$work/ansible/home"
    export ANSIBLE_LOCAL_TEMP="$work/ansible/local" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
    # The collection's plugins leave no compiled files in the source tree.
    export PYTHONDONTWRITEBYTECODE=1
    ansible-galaxy collection build --output-path "$work/galaxy" "$collection" >/dev/null
    ansible-galaxy collection install --offline -p "$work/collections" \
        "$work/galaxy/tolvane-zorbex-1.0.0.tar.gz" >/dev/null
}

# ssh_fleet_stop_host INDEX: makes the host of the INDEXth ssh_fleet_add_host
# (from 0) unreachable: its sshd stops listening, and its sessions, which
# Ansible's SSH control masters keep open, end with it.
ssh_fleet_stop_host() {
    local pid=${ssh_fleet_pids[$1]}
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# ssh_fleet_stop: stops every sshd started (its sessions, and the SSH control
# masters, end with the PID namespace) and removes the control socket folder.
ssh_fleet_stop() {
    local pid
    for pid in "${ssh_fleet_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${ssh_fleet_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    ssh_fleet_pids=()
    if [ -n "${ssh_fleet_control_dir:-}" ]; then
        rm -rf "$ssh_fleet_control_dir"
        ssh_fleet_control_dir=
    fi
}

ssh_fleet_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
