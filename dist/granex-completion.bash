# bash completion for granex(1): its options, long ones included, the values of -endian, the
# products known by name after --product, and file names for -outfile, --output, --xtce and
# the input file. The path after -sds lies inside an HDF5 file, and the values of --apid, the
# URL options, --skip-header-bytes, --container and --threads are the user's own: nothing is
# offered.

_granex() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n'
  local long=$'--help\n--version\n--json\n--summary\n--product\n--all-products\n--apid\n--output\n--strict\n--strict-gaps\n--metadata\n--strict-metadata\n--s3-endpoint\n--url-timeout\n--url-min-rate\n--url-retries\n--packets\n--skip-header-bytes\n--xtce\n--container\n--describe\n--threads'
  COMPREPLY=()
  case $prev in
    -endian)
      COMPREPLY=($(compgen -W $'big\nlittle' -- "$cur"))
      return
      ;;
    -sds | --apid | --s3-endpoint | --url-timeout | --url-min-rate | --url-retries | \
      --skip-header-bytes | --container | --threads)
      return
      ;;
    -outfile | --output | --xtce)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --product)
      COMPREPLY=($(compgen -W $'CRIS-SCIENCE-RDR\nCRIS-DIAGNOSTIC-RDR\nATMS-SCIENCE-RDR\nATMS-DIAGNOSTIC-RDR\nVIIRS-SCIENCE-RDR\nVIIRS-DIAGNOSTIC-RDR\nSPACECRAFT-DIARY-RDR\nOMPS-NPSCIENCE-RDR\nOMPS-TELEMETRY-RDR' -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == --* ]]; then
    COMPREPLY=($(compgen -W "$long" -- "$cur"))
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W $'-h\n-help\n-v\n-version\n-static_header\n-apid_list\n-packet_trackers\n-packet_headers\n-outfile\n-apid\n-endian\n-sds'$'\n'"$long" -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _granex granex
