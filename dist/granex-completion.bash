# bash completion for granex(1): its options, the values of -endian, and file names for
# -outfile and the input file. The path after -sds lies inside an HDF5 file: nothing is offered.

_granex() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n'
  COMPREPLY=()
  case $prev in
    -endian)
      COMPREPLY=($(compgen -W $'big\nlittle' -- "$cur"))
      return
      ;;
    -sds)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W $'-h\n-help\n-v\n-version\n-static_header\n-apid_list\n-packet_trackers\n-packet_headers\n-outfile\n-apid\n-endian\n-sds' -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _granex granex
