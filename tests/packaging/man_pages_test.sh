#!/usr/bin/env bash
# Every man page formats without a warning, and its synopsis holds each form
# of the command that the program's --help prints.
#   man_pages_test.sh SOURCE_DIR BINARY_DIR
set -u
src=$1
bin=$2
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# page : program (empty for a page without one)
pages=(
    "docs/man/korvane.1:manager/app/korvane"
    "docs/man/korvane-check-config.1:tools/korvane-check-config/korvane-check-config"
    "docs/man/ringtool.1:tools/ringtool/ringtool"
    "docs/man/arcfeed.1:arcfeed/arcfeed"
    "docs/man/kv-startstop.1:tools/standins/kv-startstop"
    "docs/man/kv-module.1:tools/standins/kv-module"
    "docs/man/kv-statusmailer.1:tools/statusmailer/kv-statusmailer"
    "docs/man/vocaro-testserver.1:tools/vocaro-testserver/vocaro-testserver"
    "docs/man/korvane.ini.5:"
    "docs/man/vocaroc.1:"
)

squeeze() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }

# The usage forms of a --help text: a line opening with "usage:" and the
# lines after it that begin with the program's name, each with the deeper
# indented lines that continue it.
usage_forms() {  # usage_forms PROGRAM_NAME < help text
    awk -v name="$1" '
        function flush() { if (form != "") print form; form = "" }
        tolower($1) == "usage:" { flush(); $1 = ""; form = $0; inside = 1; next }
        inside && $1 == name { flush(); form = $0; next }
        inside && form != "" && /^[ \t]+\[/ { form = form " " $0; next }
        { flush(); inside = 0 }
        END { flush() }'
}

for entry in "${pages[@]}"; do
    page=$src/${entry%%:*}
    program=${entry#*:}
    warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: groff warnings: $warnings"
    rendered=$(MANWIDTH=1000 man -E ascii -l "$page" 2>&1 | col -b) || fail "$page: man -l failed"
    [ -n "$program" ] || continue
    synopsis=$(printf '%s\n' "$rendered" | awk '/^SYNOPSIS/ { on = 1; next } /^[A-Z]/ { on = 0 } on' |
        squeeze)
    name=$(basename "$program")
    help=$("$bin/$program" --help 2>&1 </dev/null)
    [ $? -eq 0 ] || fail "$name --help does not exit 0"
    forms=$(printf '%s\n' "$help" | usage_forms "$name")
    [ -n "$forms" ] || fail "$name --help prints no usage line"
    while IFS= read -r form; do
        [ -n "$form" ] || continue
        form=$(printf '%s' "$form" | tr -d '<>' | squeeze)
        case " $synopsis " in
        *" $form "*) ;;
        *) fail "$page: synopsis lacks \"$form\" (synopsis: $synopsis)" ;;
        esac
    done <<<"$forms"
done
[ $failed -eq 0 ] && echo "man pages: all formatted and their synopses match --help"
exit $failed
