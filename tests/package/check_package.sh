#!/usr/bin/env bash
# Builds the Debian package from a build directory and checks what it holds,
# what it depends on, and that its manual page renders without warnings.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, got: ${debs[*]}"
deb=${debs[0]}

# Contents: the program, its manual page, copyright and changelog, nothing
# else but their folders.
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
expected=$'./usr/bin/zorbex\n./usr/share/doc/zorbex/changelog.gz\n./usr/share/doc/zorbex/copyright\n./usr/share/man/man1/zorbex.1.gz'
[ "$files" = "$expected" ] || fail "unexpected contents:"$'\n'"$files"
grep -q -- '^-rwxr-xr-x root/root .* \./usr/bin/zorbex$' <<<"$listing" ||
    fail "the program is not an executable owned by root"

# Fields and dependencies.
[ "$(dpkg-deb -f "$deb" Package)" = zorbex ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in 'libxml2 ' 'libpci3 ' 'libsystemd0 ' 'pci.ids' 'libc6 '; do
    case "$depends" in *"$needed"*) ;; *) fail "Depends lacks ${needed% }: $depends" ;; esac
done

# The unpacked program runs and the manual page renders cleanly.
dpkg-deb -x "$deb" "$scratch/root"
set +e
"$scratch/root/usr/bin/zorbex" -h >"$scratch/usage.txt" 2>&1
status=$?
set -e
[ $status -eq 1 ] || fail "zorbex -h ended with status $status"
grep -q '^USAGE: zorbex ' "$scratch/usage.txt" || fail "zorbex -h printed no usage text"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man1/zorbex.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page renders with warnings:"$'\n'"$warnings"
# The changelog names the version packed.
changelog_version=$(zcat "$scratch/root/usr/share/doc/zorbex/changelog.gz" | head -n 1 |
                    sed -E 's/^zorbex \(([^)]*)\).*/\1/')
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "the changelog's version $changelog_version is not the package's"

# What Debian's own checker says, where it is installed: no error, no warning.
if command -v lintian >/dev/null; then
    findings=$(lintian --allow-root "$deb" 2>&1 | grep -E '^[EW]: ' || true)
    [ -z "$findings" ] || fail "lintian:"$'\n'"$findings"
fi
echo "check_package: $(basename "$deb") is complete; Depends: $depends"
