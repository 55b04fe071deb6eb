#!/usr/bin/env bash
# Installs the build into a DESTDIR and builds, for each C library, a small C
# program that takes the address of every name of the library's list through
# the installed headers alone: with pkg-config (shared and static) and with the
# CMake package (NAME::NAME and NAME::NAME_static). Each program must build,
# run, and load the installed shared library (or none, when static).
#   c_libraries_test.sh BINARY_DIR C_COMPILER "EXTRA_FLAGS" NAME:LIST:HEADER[,HEADER...] ...
set -u
bin=$1 cc=$2
read -r -a extra <<<"$3"
shift 3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

DESTDIR=$root/dest cmake --install "$bin" --prefix /usr >"$root/install.log" 2>&1 || {
    cat "$root/install.log"
    echo "FAIL: install into a DESTDIR failed"
    exit 1
}
prefix=$root/dest/usr

# The library a program loads at run time, from where: "-" when it loads none.
loads() {  # loads PROGRAM NAME
    local line
    line=$(env -u LD_LIBRARY_PATH ldd "$1" | grep "lib$2\.so")
    [ -n "$line" ] || { echo -; return; }
    echo "$line" | awk '{print $3}'
}
check_program() {  # check_program PROGRAM NAME shared|static HOW
    local program=$1 name=$2 kind=$3 how=$4 out loaded
    out=$(env -u LD_LIBRARY_PATH "$program" 2>&1) || { fail "$how: $program failed: $out"; return; }
    case $out in "all names resolved") ;; *) fail "$how: $program says: $out" ;; esac
    loaded=$(loads "$program" "$name")
    if [ "$kind" = shared ]; then
        case $loaded in "$prefix"/*) ;; *) fail "$how: $program loads lib$name from '$loaded', not the installed one" ;; esac
    elif [ "$loaded" != - ]; then
        fail "$how: the static program $program loads $loaded"
    fi
}

project=$root/consumer
mkdir -p "$project"
{
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(consumer C)"
} >"$project/CMakeLists.txt"
names=()
for entry in "$@"; do
    IFS=: read -r name list headers <<<"$entry"
    names+=("$name")
    pc=$(find "$prefix" -name "lib$name.pc" -path '*/pkgconfig/*')
    [ -n "$pc" ] || { fail "lib$name.pc is not installed"; continue; }
    libdir=$(dirname "$(dirname "$pc")")
    [ -e "$libdir/lib$name.so" ] && [ -e "$libdir/lib$name.a" ] ||
        fail "lib$name.so or lib$name.a is not installed beside lib$name.pc"
    [ -e "$libdir/cmake/$name/${name}Config.cmake" ] &&
        [ -e "$libdir/cmake/$name/${name}ConfigVersion.cmake" ] ||
        fail "the CMake package $name is not installed"

    source=$project/$name.c
    {
        echo "#include <stdio.h>"
        IFS=, read -r -a header_list <<<"$headers"
        for h in "${header_list[@]}"; do echo "#include <$h>"; done
        echo "static void* const names[] = {"
        grep -v '^#' "$list" | grep . | sed 's/.*/    (void*)\&&,/'
        echo "};"
        echo "int main(void) {"
        echo "    for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)"
        echo "        if (names[i] == 0)"
        echo "            return 1;"
        echo "    puts(\"all names resolved\");"
        echo "    return 0;"
        echo "}"
    } >"$source"
    {
        echo "find_package($name 0.1 REQUIRED)"
        echo "add_executable(${name}_shared $name.c)"
        echo "target_link_libraries(${name}_shared PRIVATE $name::$name)"
        echo "add_executable(${name}_static $name.c)"
        echo "target_link_libraries(${name}_static PRIVATE $name::${name}_static)"
    } >>"$project/CMakeLists.txt"

    export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
    flags=(-std=c99 -Wall -Wextra -Werror "${extra[@]}")
    cflags=$(pkg-config --cflags "lib$name") || { fail "pkg-config --cflags lib$name"; continue; }
    libs=$(pkg-config --libs "lib$name") || { fail "pkg-config --libs lib$name"; continue; }
    # The static link: the archive in place of the link name, then what it needs.
    static_libs=$(pkg-config --static --libs "lib$name" |
        sed "s/-l$name\b/-Wl,-Bstatic -l$name -Wl,-Bdynamic/")
    # shellcheck disable=SC2086
    if "$cc" "${flags[@]}" $cflags "$source" $libs -Wl,-rpath,"$libdir" -o "$root/pc_$name" 2>"$root/cc.log"; then
        check_program "$root/pc_$name" "$name" shared "pkg-config"
    else
        fail "pkg-config: the C program on lib$name does not build: $(cat "$root/cc.log")"
    fi
    # shellcheck disable=SC2086
    if "$cc" "${flags[@]}" $cflags "$source" $static_libs -o "$root/pc_static_$name" \
        2>"$root/cc.log"; then
        check_program "$root/pc_static_$name" "$name" static "pkg-config --static"
    else
        fail "pkg-config --static: the C program on lib$name does not build: $(cat "$root/cc.log")"
    fi
done

if cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="${extra[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS="${extra[*]}" >"$root/cmake.log" 2>&1 &&
    cmake --build "$project/build" >>"$root/cmake.log" 2>&1; then
    for name in "${names[@]}"; do
        check_program "$project/build/${name}_shared" "$name" shared "find_package"
        check_program "$project/build/${name}_static" "$name" static "find_package"
    done
else
    fail "find_package: the C programs do not build:"
    cat "$root/cmake.log"
fi
[ $failed -eq 0 ] && echo "C libraries: ${names[*]} built against the installed files and run"
exit $failed
