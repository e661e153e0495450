#!/bin/bash
# The bash completion of mkrdr: options, the values of --compression, --product and --damage,
# file names, nothing after the options that take numbers; and the options and products it
# offers are mkrdr's own, as its usage text and its messages name them.
# Usage: mkrdr_completion_test.sh COMPLETION_FILE MKRDR
set -u
source "$1" || exit 1
mkrdr=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/viirs one.dat" "$scratch/viirs two.dat" "$scratch/other.h5"

complete_function=_mkrdr
source "$(dirname "$0")/completion_support.sh"

# What mkrdr itself knows: the options of its usage text, and the products named in its
# message for a product without a granule length.
options=$("$mkrdr" --help | grep -E '^ +-' | sed -E 's/^ +//; s/ .*//' | tr ',' '\n' |
  sed '/^$/d')
options+=$'\n'$("$mkrdr" --help | grep -E '^ +-[^ ]+, -' | sed -E 's/^ +-[^ ]+, //; s/ .*//')
products=$("$mkrdr" --packets /dev/null --product NO-SUCH-RDR out.h5 2>&1 |
  sed -n 's/.*(known products: \(.*\)).*/\1/p' | sed 's/, /\n/g')
[[ -n $products ]] || { echo "FAIL: no products in mkrdr's message"; failures=$((failures + 1)); }

expect "$options" mkrdr -
expect "$products" mkrdr --packets x.dat --product ''
expect $'VIIRS-SCIENCE-RDR\nVIIRS-DIAGNOSTIC-RDR' mkrdr --product VI
expect $'none\ndeflate\nszip' mkrdr --compression ''
expect szip mkrdr --viirs 1 --compression s
expect $'empty:\nmissing:\nbad-header:\nbad-offset:\ntruncated:\nbad-packet:' mkrdr --damage ''
expect $'bad-header:\nbad-offset:\nbad-packet:' mkrdr --atms 3 --damage bad
expect $'--granule-length\n--granule-base\n--granule-version' mkrdr --gr
expect $'--diagnostic\n--drop\n--damage\n--distributor\n--domain\n--document-ref' mkrdr --d
for option in --cris --atms --viirs --diagnostic --scans --drop --seed --start --satellite \
  --granule-length --granule-base --spare --created --orbit --distributor --domain \
  --software-version --document-ref --granule-version --leoa-flag; do
  expect '' mkrdr "$option" ''
done
expect --help mkrdr --he
expect "$scratch/viirs one.dat"$'\n'"$scratch/viirs two.dat" mkrdr --packets "$scratch/viirs"
expect "$scratch/other.h5" mkrdr --viirs 1 "$scratch/o"
expect "$scratch/other.h5" mkrdr --viirs 1 -o "$scratch/o"
expect "$scratch/other.h5" mkrdr --viirs 1 --output "$scratch/o"
expect '' mkrdr --atms 1 "$scratch/nothing"

if ((failures > 0)); then
  echo "$failures completion cases failed"
  exit 1
fi
echo "completion cases passed"
