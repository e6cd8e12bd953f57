#!/usr/bin/env bash
# The manual renders with man -l, without groff warnings, has the sections a
# manual has, and names every subcommand and every option that --help names;
# its footer gives the version that --version gives, and a date.
#   manual_test.sh SFX MAN_PAGE
set -euo pipefail
sfx=$1
page=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ASCII, no hyphenation or justification: option names stay whole.
text=$(LC_ALL=C MANWIDTH=100 man --warnings --nh --nj -l "$page" 2> "$page.warnings")
[ -s "$page.warnings" ] && fail "man -l warns: $(cat "$page.warnings")"
[ -n "$text" ] || fail "man -l rendered nothing"

for section in NAME SYNOPSIS DESCRIPTION SUBCOMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<< "$text" || fail "no section $section"
done
# The exit codes, each on its own line in EXIT STATUS.
status=$(sed -n '/^EXIT STATUS$/,/^ENVIRONMENT$/p' <<< "$text")
for code in 0 1 2 3; do
  grep -qE "^ +$code$" <<< "$status" || fail "exit code $code is not described"
done

th=$(grep -m1 '^\.TH ' "$page")
grep -qE '^\.TH "sfx" "1" "[0-9]{4}-[0-9]{2}-[0-9]{2}" "'"$("$sfx" --version)"'" ' <<< "$th" ||
  fail "the manual's header [$th] does not give the date and \"$("$sfx" --version)\""

checked=0
for sub in "" build list test extract help; do
  # shellcheck disable=SC2086
  help=$("$sfx" $sub --help)
  # "  -o,--output TEXT ...", "  --system DIR ...": the options before the first blank.
  for names in $(sed -nE 's/^  (-[^ ]+).*/\1/p' <<< "$help"); do
    IFS=, read -ra list <<< "$names"
    for option in "${list[@]}"; do
      checked=$((checked + 1))
      grep -qE -- "(^|[^-A-Za-z])$option([^-A-Za-z]|$)" <<< "$text" ||
        fail "${sub:-sfx} --help names $option, the manual does not"
    done
  done
  if [ -n "$sub" ]; then
    grep -qE "^ +$sub( |$)" <<< "$text" || fail "subcommand $sub has no entry"
  fi
done
[ "$checked" -ge 30 ] || fail "only $checked options found in --help: is its layout still the one parsed here?"

echo "$checked options checked, $failures failures"
[ "$failures" -eq 0 ]
