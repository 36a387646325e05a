# Shell functions that lay out a simulated server in a folder and run
# programs on it in a private mount namespace. Sourced by scripts/demo, the
# benchmark and the fleet test; the folder is called the server root below.
#
# A server root holds:
#   bin/          zorbex (a copy, so that the root is self-contained)
#   server/       zorbex's working folder: nic_fw/ (NICFWData.xml, images,
#                 mstflint = the adapter simulator) and getmlnxinfo
#   adapters/     the simulator's state: one file per simulated adapter
#   pci/          the PCI tree shown as /sys/bus/pci/devices
#   usr-bin/      shown over /usr/bin: mokutil = the simulator (SecureBoot off)
#   usr-bin-work/ the overlay's work folder
#   tmp/          shown as /tmp
#   run-lock/     shown as /run/zorbex: zorbex's run lock of this server alone

# sim_namespace: sets the array sim_unshare to the command that makes a
# private mount namespace (as root, else in a user namespace) and exports
# ZORBEX_SIM_OVERLAY, what the overlay needs there (sim_enter reads it inside).
# Fails when neither works on this machine.
sim_namespace() {
    if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
        sim_unshare=(unshare -m --propagation private)
        export ZORBEX_SIM_OVERLAY=""
    elif unshare -rm --propagation private true 2>/dev/null; then
        # Inside a user namespace an overlay keeps its own attributes as user ones.
        sim_unshare=(unshare -rm --propagation private)
        export ZORBEX_SIM_OVERLAY=",userxattr"
    else
        return 1
    fi
}

# sim_lay_out ROOT ZORBEX SIMULATOR: a fresh, empty server root with the
# program and the simulator in place.
sim_lay_out() {
    local root=$1
    if [ -e "$root" ]; then
        # An overlay leaves a work folder without permissions; open it up first.
        chmod -R u+rwx "$root" 2>/dev/null || true
        rm -rf "$root" || { echo "cannot remove the old $root" >&2; return 1; }
    fi
    mkdir -p "$root"/{bin,server/nic_fw,adapters,pci,usr-bin,usr-bin-work,tmp,run-lock}
    cp "$2" "$root/bin/zorbex"
    cp "$3" "$root/server/nic_fw/mstflint"
    cp "$3" "$root/server/getmlnxinfo"
    cp "$3" "$root/usr-bin/mokutil"
}

# byte N...: each number as one byte. le16 N: a 16-bit number, low byte first.
sim_byte() { local n; for n in "$@"; do printf '%b' "$(printf '\\x%02x' $((n & 0xff)))"; done; }
sim_le16() { sim_byte $(($1 & 0xff)) $(($1 >> 8)); }

# sim_pci_device ROOT ADDRESS VENDOR DEVICE SUBSYSTEM_VENDOR SUBSYSTEM_DEVICE CLASS:
# the files libpci and zorbex read, and a config space header that agrees.
sim_pci_device() {
    local dir="$1/pci/$2" class=$7
    mkdir -p "$dir"
    printf '0x%04x\n' "$3" >"$dir/vendor"
    printf '0x%04x\n' "$4" >"$dir/device"
    printf '0x%04x\n' "$5" >"$dir/subsystem_vendor"
    printf '0x%04x\n' "$6" >"$dir/subsystem_device"
    printf '0x%06x\n' "$class" >"$dir/class"
    echo 0 >"$dir/irq"
    : >"$dir/resource"
    {
        sim_le16 "$3"
        sim_le16 "$4"
        sim_byte 0 0 0 0 0 "$class" $((class >> 8)) $((class >> 16))  # up to the class code
        head -c 32 /dev/zero
        sim_le16 "$5"
        sim_le16 "$6"
        head -c 208 /dev/zero
    } >"$dir/config"
}

# sim_adapter ROOT ADDRESS VERSION PSID [KEY=VALUE...]: the simulator's state
# of one adapter (format: tools/simulator/adapter_simulator.cpp).
sim_adapter() {
    local file="$1/adapters/$2"
    printf '# A simulated adapter\nfw_version=%s\npsid=%s\n' "$3" "$4" >"$file"
    shift 4
    local setting
    for setting in "$@"; do printf '%s\n' "$setting" >>"$file"; done
}

# sim_image ROOT FILE VERSION PSID: a firmware image of the repository.
sim_image() {
    printf '# A simulated firmware image\nfw_version=%s\npsid=%s\n' "$3" "$4" \
        >"$1/server/nic_fw/$2"
}

# sim_enter ROOT: inside the namespace, shows the server root (laid out by
# sim_lay_out) as the machine: its PCI tree, its /usr/bin layer, its tmp/ as
# /tmp and its run-lock/ as /run/zorbex; then changes to its working folder and
# points the simulator at its state.
sim_enter() {
    local root=$1
    mount --bind "$root/pci" /sys/bus/pci/devices
    local layers="lowerdir=/usr/bin,upperdir=$root/usr-bin,workdir=$root/usr-bin-work"
    if ! mount -t overlay overlay -o "$layers${ZORBEX_SIM_OVERLAY:-}" /usr/bin; then
        echo "cannot put an overlay on /usr/bin in the namespace; run as root" >&2
        return 1
    fi
    # A root under /tmp must stay visible at its own path once its tmp/ takes
    # the place of /tmp.
    case "$root/" in
        /tmp/*)
            mkdir -p "$root/tmp${root#/tmp}"
            mount --bind "$root" "$root/tmp${root#/tmp}"
            ;;
    esac
    mount --rbind "$root/tmp" /tmp
    # The servers of one machine must not take each other's run lock: the
    # server's run-lock/ is shown as /run/zorbex where the server has a /run
    # of its own (its run/) or the machine has that folder already, and is
    # named in the environment otherwise.
    [ -d "$root/run" ] && mkdir -p "$root/run/zorbex"
    if [ -d /run/zorbex ]; then
        mount --bind "$root/run-lock" /run/zorbex
    else
        export ZORBEX_LOCK_FILE="$root/run-lock/zorbex.lock"
    fi
    cd "$root/server"
    export ZORBEX_SIMULATOR_STATE="$root/adapters"
}
