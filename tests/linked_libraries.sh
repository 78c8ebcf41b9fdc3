#!/bin/sh
# The shared libraries a program or DLL needs, as objdump -p reads them from
# an ELF file's dynamic section (NEEDED) or a PE file's import table (DLL
# Name):
#   linked_libraries.sh OBJDUMP FILE exactly NAME...  those names and no other
#   linked_libraries.sh OBJDUMP FILE within REGEX     each name, in lower case, matches REGEX
set -eu
objdump=$1 file=$2 mode=$3
shift 3
needed=$("$objdump" -p "$file" | sed -n 's/^ *NEEDED  *//p; s/^	DLL Name: //p' | LC_ALL=C sort)
case $mode in
exactly)
    expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
    if [ "$needed" != "$expected" ]; then
        echo "$file needs:" $needed
        echo "expected:" $expected
        exit 1
    fi ;;
within)
    others=$(printf '%s\n' "$needed" | tr 'A-Z' 'a-z' | grep -Ev "$1" || true)
    if [ -n "$others" ]; then
        echo "$file needs others than $1:" $others
        exit 1
    fi ;;
*)
    echo "linked_libraries.sh: no mode $mode" >&2
    exit 2 ;;
esac
echo "$file needs:" $needed
