# bash completion for mkpds(1): its options, the values of --by, directories for -o and
# --output (--output-dir), file names for --record and the inputs. Numbers, times and URLs
# are the user's own: nothing is offered after the options that take them.

_mkpds() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n'
  COMPREPLY=()
  case $prev in
    --by)
      COMPREPLY=($(compgen -W $'sensor\napid' -- "$cur"))
      return
      ;;
    -o | --output | --output-dir)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --apid | --from | --to | --scid | --vcid | --created | --s3-endpoint | --url-timeout | \
      --url-min-rate | --url-retries)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W $'-o\n--output\n--output-dir\n--by\n--apid\n--from\n--to\n--scid\n--vcid\n--created\n--clobber\n--test\n--json\n--strict\n--s3-endpoint\n--url-timeout\n--url-min-rate\n--url-retries\n--record\n-h\n--help\n-v\n--version' -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _mkpds mkpds
