# Shared by the completion tests: expect EXPECTED WORD... completes the last WORD with the
# function named by $complete_function and counts a failure in $failures unless it offers the
# lines of EXPECTED, in any order.
failures=0
expect() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  "$complete_function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
  expected=$(printf '%s\n' "$expected" | sed '/^$/d' | sort)
  if [[ $got != "$expected" ]]; then
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$*" "${expected//$'\n'/, }" \
      "${got//$'\n'/, }"
    failures=$((failures + 1))
  fi
}
