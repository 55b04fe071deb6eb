#!/usr/bin/env bash
# Each shared library exports exactly the names of its list: nm -D --defined-only
# against the list file beside the library's headers.
#   exported_symbols_test.sh LIST LIBRARY [LIST LIBRARY ...]
set -u
failed=0
while [ $# -ge 2 ]; do
    list=$1 lib=$2
    shift 2
    listed=$(grep -v '^#' "$list" | grep . | sort -u)
    exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
    [ -n "$exported" ] || { echo "FAIL: nm finds no symbols in $lib"; failed=1; continue; }
    extra=$(comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$exported"))
    missing=$(comm -23 <(printf '%s\n' "$listed") <(printf '%s\n' "$exported"))
    if [ -n "$extra" ]; then
        echo "FAIL: $(basename "$lib") exports names that $(basename "$list") does not list:"
        printf '  %s\n' $extra
        failed=1
    fi
    if [ -n "$missing" ]; then
        echo "FAIL: $(basename "$lib") does not export these names of $(basename "$list")" \
            "(not defined, or declared without the export macro):"
        printf '  %s\n' $missing
        failed=1
    fi
    [ -z "$extra$missing" ] && echo "$(basename "$lib"): $(printf '%s\n' "$listed" | wc -l) names, as listed"
done
[ $# -eq 0 ] || { echo "usage: exported_symbols_test.sh LIST LIBRARY [LIST LIBRARY ...]"; exit 2; }
exit $failed
