# bash completion for mkpds(1): its options, the values of --by, directories for
# --output-dir, file names for --record and the inputs. Numbers and times are the user's own:
# nothing is offered after the options that take them.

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
    -o | --output-dir)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --apid | --from | --to | --scid | --vcid | --created)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W $'-o\n--output-dir\n--by\n--apid\n--from\n--to\n--scid\n--vcid\n--created\n--clobber\n--test\n--json\n--strict\n--record\n-h\n--help\n--version' -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _mkpds mkpds
