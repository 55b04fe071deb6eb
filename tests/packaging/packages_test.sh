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
    usr/share/man/man1/korvane.1.gz usr/share/man/man5/korvane.ini.5.gz \
    usr/share/man/man1/vocaroc.1.gz usr/lib/systemd/system/korvane@.service \
    usr/share/applications/korvane.desktop usr/share/icons/hicolor/scalable/apps/korvane.svg; do
    [ -e "$tree/$file" ] || fail "$file is not in any package"
done

export LD_LIBRARY_PATH=$tree/usr/lib
help=$("$tree/usr/bin/vocaroc" -help 2>&1)
case $help in *"usage: vocaroc options"*) ;; *) fail "installed vocaroc -help: $help" ;; esac
check=$(EW_PARAMS=$src/demo/params EW_INSTALLATION=INST_DEMO EW_LOG=$root \
    "$tree/usr/bin/korvane" --check-config qzKorvane.ini 2>&1)
case $check in *startstop_unix.d*) ;; *) fail "installed korvane --check-config: $check" ;; esac
list=$(KV_RING_FORMAT=own KV_RING_NAMESPACE=pkg$$ EW_PARAMS=$src/demo/params \
    "$tree/usr/bin/ringtool" list 2>&1) || fail "installed ringtool list: $list"
MANPATH=$tree/usr/share/man man -w korvane.ini >/dev/null 2>&1 || fail "man cannot find korvane.ini(5)"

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
