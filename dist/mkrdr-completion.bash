# bash completion for mkrdr(1): its options, the values of --compression, --product and
# --damage, and file names for --packets and the output file (-o, --output). Numbers, IETs, times, satellite
# names and the metadata's texts are the user's own: nothing is offered after the options that
# take them.

_mkrdr() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n'
  COMPREPLY=()
  case $prev in
    --compression)
      COMPREPLY=($(compgen -W $'none\ndeflate\nszip' -- "$cur"))
      return
      ;;
    --product)
      COMPREPLY=($(compgen -W $'CRIS-SCIENCE-RDR\nCRIS-DIAGNOSTIC-RDR\nATMS-SCIENCE-RDR\nATMS-DIAGNOSTIC-RDR\nVIIRS-SCIENCE-RDR\nVIIRS-DIAGNOSTIC-RDR\nSPACECRAFT-DIARY-RDR\nOMPS-NPSCIENCE-RDR\nOMPS-TELEMETRY-RDR' -- "$cur"))
      return
      ;;
    --damage)
      # KIND:N, the granule number the user's: the kind and its colon, and no space after.
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -W $'empty:\nmissing:\nbad-header:\nbad-offset:\ntruncated:\nbad-packet:' -- "$cur"))
      return
      ;;
    --cris | --atms | --viirs | --diagnostic | --scans | --drop | --seed | --start | \
      --satellite | --granule-length | --granule-base | --spare | --created | --orbit | \
      --distributor | --domain | --software-version | --document-ref | --granule-version | --leoa-flag)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W $'--sample\n--cris\n--atms\n--viirs\n--diagnostic\n--scans\n--exact-slots\n--drop\n--compression\n--seed\n--start\n--satellite\n--damage\n--binary\n--little-endian\n-o\n--output\n-h\n--help\n-v\n--version\n--packets\n--product\n--granule-length\n--granule-base\n--spare\n--created\n--orbit\n--distributor\n--domain\n--software-version\n--document-ref\n--granule-version\n--leoa-flag\n--conventional-name' -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _mkrdr mkrdr
