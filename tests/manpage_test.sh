#!/bin/sh
# A man page renders without a warning from man (the check Debian's lintian makes), fits 80
# columns, and names every option of the program's own usage text.
# Usage: manpage_test.sh PAGE PROGRAM HELP_OPTION
# Without man or col it cannot check: it says so and exits with 77, which CTest shows as a skip.
set -u
page=$1 program=$2 help=$3

for tool in man col; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed, so $page is not checked"
    exit 77
  fi
done

warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "FAIL: man reports on $page:"
  echo "$warnings"
  exit 1
fi

# Every line fits a terminal of 80 columns: the examples, which are not filled, included.
wide=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E ascii -l "$page" 2>/dev/null | col -bx | awk 'length > 80')
if [ -n "$wide" ]; then
  echo "FAIL: $page has lines wider than 80 columns:"
  echo "$wide"
  exit 1
fi

text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E ascii -l "$page" 2>/dev/null | col -b)
[ -n "$text" ] || { echo "FAIL: $page renders empty"; exit 1; }

# Options are the words that start with - at the beginning of the usage lines.
options=$("$program" "$help" | grep -E '^ +-' | sed -E 's/^ +//; s/ .*//; s/,$//' |
  tr ',' '\n' | sed 's/^ *//' | sort -u)
[ -n "$options" ] || { echo "FAIL: no options found in $program $help"; exit 1; }
status=0
for option in $options; do
  if ! printf '%s\n' "$text" | grep -qE -- "(^|[^-a-z_])$option([^-a-z_]|\$)"; then
    echo "FAIL: $page does not name $option"
    status=1
  fi
done
# Each option line may carry a second spelling after a comma (-h, -help).
for option in $("$program" "$help" | grep -E '^ +-[^ ]+, -' | sed -E 's/^ +-[^ ]+, //; s/ .*//'); do
  printf '%s\n' "$text" | grep -qE -- "(^|[^-a-z_])$option([^-a-z_]|\$)" ||
    { echo "FAIL: $page does not name $option"; status=1; }
done
[ "$status" -eq 0 ] && echo "$page names every option of $program and renders cleanly"
exit "$status"
