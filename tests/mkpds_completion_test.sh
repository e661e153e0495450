#!/bin/bash
# The bash completion of mkpds: options (the ones of its usage text), the values of --by,
# directories after --output-dir, file names, nothing after the options that take numbers
# and times.
# Usage: mkpds_completion_test.sh COMPLETION_FILE MKPDS
set -u
source "$1" || exit 1
mkpds=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/diary one.dat" "$scratch/diary two.dat"
mkdir "$scratch/dir"

complete_function=_mkpds
source "$(dirname "$0")/completion_support.sh"

options=$("$mkpds" --help | grep -E '^ +-' | sed -E 's/^ +//; s/ .*//' | tr ',' '\n' |
  sed '/^$/d')
options+=$'\n'$("$mkpds" --help | grep -E '^ +-[^ ]+, -' | sed -E 's/^ +-[^ ]+, //; s/ .*//')

expect "$options" mkpds -
expect $'sensor\napid' mkpds --by ''
expect apid mkpds --by a
expect "$scratch/dir" mkpds -o "$scratch/"
expect "$scratch/dir" mkpds --output "$scratch/d"
expect "$scratch/dir" mkpds --output-dir "$scratch/d"
for option in --apid --from --to --scid --vcid --created --s3-endpoint --url-timeout \
  --url-min-rate --url-retries; do
  expect '' mkpds "$option" ''
done
expect $'--s3-endpoint\n--scid\n--strict' mkpds --s
expect "$scratch/diary one.dat"$'\n'"$scratch/diary two.dat" mkpds --record "$scratch/diary"
expect "$scratch/diary one.dat"$'\n'"$scratch/diary two.dat" mkpds "$scratch/diary"

[[ $failures -eq 0 ]] && echo "mkpds completion: every case offers what it should"
exit $((failures > 0))
