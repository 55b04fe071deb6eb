#!/usr/bin/env bash
# Builds the Debian packages, unpacks them into a scratch root and runs the
# installed programs from there; lintian, where installed, finds no error.
#   packages_test.sh SOURCE_DIR BINARY_DIR
set -u
src=$1
bin=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

out=$root/packages
(cd "$bin" && cpack -B "$out" >"$root/cpack.log" 2>&1) || {
    cat "$root/cpack.log"
    fail "cpack failed"
    exit 1
}
shopt -s nullglob
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected 3 packages, got ${#debs[@]}: ${debs[*]}"
tree=$root/tree
for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb -c "$deb" | awk '{print $6}'
    dpkg-deb -x "$deb" "$tree" || fail "cannot unpack $deb"
done

for file in usr/bin/korvane usr/bin/korvane-check-config usr/bin/ringtool usr/bin/arcfeed \
    usr/bin/kv-startstop usr/bin/kv-module usr/bin/kv-statusmailer usr/bin/vocaroc usr/bin/vocaro-testserver \
    usr/include/transport.h usr/include/vocaro.h usr/include/ewsupport.h \
    usr/lib/pkgconfig/libewtransport.pc usr/lib/pkgconfig/libewsupport.pc \
    usr/lib/pkgconfig/libvocaro.pc usr/lib/cmake/ewtransport/ewtransportConfig.cmake \
    usr/lib/cmake/ewsupport/ewsupportConfig.cmake usr/lib/cmake/vocaro/vocaroConfig.cmake \
    usr/share/man/man1/korvane.1.gz usr/share/man/man5/korvane.ini.5.gz \
    usr/share/man/man1/vocaroc.1.gz usr/lib/systemd/system/korvane@.service \
    usr/share/applications/korvane.desktop usr/share/icons/hicolor/scalable/apps/korvane.svg \
    usr/lib/sysusers.d/korvane.conf etc/korvane/example.env usr/share/korvane/help/korvane.html; do
    [ -e "$tree/$file" ] || fail "$file is not in any package"
done

# Every path that a man page or the operator's guide names under /usr/share, /usr/lib or /etc is
# in a package, but for the files an operator makes: an instance's environment file (named by a
# placeholder or by the examples' installation menlo) and the fallback default.env.
named_paths() {
    sed -e 's/\\-/-/g' -e 's/\\%//g' -e 's/\\f[BIRP]//g' "$src"/docs/man/* "$src/docs/guide.md" |
        grep -o '/\(usr/share\|usr/lib\|etc\)/[A-Za-z0-9_.@<>/+-]*' | sed 's/[.,:;]*$//' | sort -u
}
operator_made=" /etc/korvane/default.env /etc/korvane/menlo.env "
named=$(named_paths)
[ "$(printf '%s\n' "$named" | grep -c .)" -gt 10 ] || fail "too few paths found in the documents: $named"
while IFS= read -r path; do
    case $path in *'<'*) continue ;; esac
    case $operator_made in *" $path "*) continue ;; esac
    [ -e "$tree$path" ] || fail "$path is named in a man page or the guide but is in no package"
done <<<"$named"

export LD_LIBRARY_PATH=$tree/usr/lib
help=$("$tree/usr/bin/vocaroc" -help 2>&1)
case $help in *"usage: vocaroc options"*) ;; *) fail "installed vocaroc -help: $help" ;; esac
check=$(EW_PARAMS=$src/demo/params EW_INSTALLATION=INST_DEMO EW_LOG=$root \
    "$tree/usr/bin/korvane" --check-config qzKorvane.ini 2>&1)
case $check in *startstop_unix.d*) ;; *) fail "installed korvane --check-config: $check" ;; esac
list=$(KV_RING_FORMAT=own KV_RING_NAMESPACE=pkg$$ EW_PARAMS=$src/demo/params \
    "$tree/usr/bin/ringtool" list 2>&1) || fail "installed ringtool list: $list"
MANPATH=$tree/usr/share/man man -w korvane.ini >/dev/null 2>&1 || fail "man cannot find korvane.ini(5)"

# The service: the example environment is a conffile, the unit and its user are valid for
# systemd, and the unit runs as that user with the wait for the rings.
korvane_deb=$(printf '%s\n' "${debs[@]}" | grep '/korvane_')
dpkg-deb -e "$korvane_deb" "$root/control"
grep -qx /etc/korvane/example.env "$root/control/conffiles" || fail "example.env is no conffile"
grep -q 'systemd-sysusers korvane.conf' "$root/control/postinst" || fail "postinst makes no user"
unit=$tree/usr/lib/systemd/system/korvane@.service
for line in 'User=korvane' 'Group=earthworm' 'Restart=always' \
    'ExecStart=/usr/bin/korvane --headless --wait-for-rings $KORVANE_SETTINGS'; do
    grep -qxF "$line" "$unit" || fail "unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
    # A root of its own: the package's tree, the targets the unit names, an instance's file.
    for target in sysinit basic multi-user network shutdown; do
        cp "/usr/lib/systemd/system/$target.target" "$tree/usr/lib/systemd/system/" 2>/dev/null ||
            : >"$tree/usr/lib/systemd/system/$target.target"
    done
    cp "$tree/etc/korvane/example.env" "$tree/etc/korvane/menlo.env"
    verify=$(systemd-analyze verify --root="$tree" --man=no korvane@menlo.service 2>&1) ||
        fail "systemd-analyze verify: $verify"
    [ -z "$verify" ] || fail "systemd-analyze verify says: $verify"
fi
if command -v systemd-sysusers >/dev/null; then
    : >"$tree/etc/passwd"
    : >"$tree/etc/group"
    users=$(systemd-sysusers --dry-run --root="$tree" korvane.conf 2>&1) ||
        fail "systemd-sysusers: $users"
    case $users in *"Creating user 'korvane'"*) ;; *) fail "no user korvane: $users" ;; esac
fi

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$tree/usr/share/applications/korvane.desktop" ||
        fail "desktop entry does not validate"
fi
if command -v lintian >/dev/null; then
    lint=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'root privileges')
    printf '%s\n' "$lint"
    if printf '%s\n' "$lint" | grep -q '^E: '; then
        fail "lintian errors"
    fi
fi
[ $failed -eq 0 ] && echo "packages: built, unpacked and run"
exit $failed
