#!/bin/bash
# The bash completion of granex: options (long ones too), -endian values, product names after
# --product, file names, nothing after -sds, --apid and the URL options.
# Usage: granex_completion_test.sh COMPLETION_FILE [GRANEX] (the program is not needed)
set -u
source "$1" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/RCRIS one.h5" "$scratch/RCRIS two.h5" "$scratch/other.bin"

complete_function=_granex
source "$(dirname "$0")/completion_support.sh"

expect $'big\nlittle' granex -endian ''
expect little granex -endian l
expect -static_header granex -st
expect $'-packet_trackers\n-packet_headers' granex -apid 5 -pa
expect $'-apid_list\n-apid' granex -ap
long=$'--help\n--version\n--json\n--summary\n--product\n--all-products\n--apid\n--output\n--strict\n--strict-gaps\n--metadata\n--strict-metadata\n--s3-endpoint\n--url-timeout\n--url-min-rate\n--url-retries\n--packets\n--skip-header-bytes\n--xtce\n--container\n--describe\n--threads'
expect $'-h\n-help\n-v\n-version\n-static_header\n-apid_list\n-packet_trackers\n-packet_headers\n-outfile\n-apid\n-endian\n-sds'$'\n'"$long" granex -
expect "$long" granex --
expect $'--summary\n--strict\n--strict-gaps\n--strict-metadata\n--s3-endpoint\n--skip-header-bytes' granex -apid 5 --s
expect $'SPACECRAFT-DIARY-RDR' granex --product S
expect $'CRIS-SCIENCE-RDR\nCRIS-DIAGNOSTIC-RDR' granex --json --product C
expect '' granex -sds ''
expect '' granex -sds /All
expect '' granex --s3-endpoint ''
expect '' granex --url-timeout ''
expect '' granex --url-min-rate ''
expect '' granex --url-retries 3
expect '' granex --skip-header-bytes ''
expect '' granex --container C
expect '' granex --threads ''
expect "$scratch/other.bin" granex --xtce "$scratch/o"
expect "$scratch/other.bin" granex -outfile "$scratch/o"
expect "$scratch/other.bin" granex --output "$scratch/o"
expect '' granex --apid ''
expect "$scratch/RCRIS one.h5"$'\n'"$scratch/RCRIS two.h5" granex -static_header "$scratch/RCRIS"
expect '' granex "$scratch/nothing"

if ((failures > 0)); then
  echo "$failures completion cases failed"
  exit 1
fi
echo "completion cases passed"
