#!/bin/sh
# The manual's example session from real output: runs each "$ " line of the
# fenced block that follows the line "; session" in the manual's source (in
# a fresh folder holding a copy of examples/, with the sfx just built first
# on PATH) and writes its output, stdout and stderr as a terminal shows
# them, under it, so that the examples cannot go stale. Times and speeds
# differ from run to run and are shown as "..." so that the same tree still
# gives the same page.
#   manual_session.sh SFX EXAMPLES_DIR WORK_DIR IN.scd OUT.scd
set -eu
sfx=$1 examples=$2 work=$3 in=$4 out=$5

rm -rf "$work"
mkdir -p "$work"
cp -R "$examples" "$work/"
PATH=$(dirname "$sfx"):$PATH
NO_COLOR=1
export PATH NO_COLOR

state=text sessions=0
: > "$out.new"
while IFS= read -r line || [ -n "$line" ]; do
  case $state in
    text)
      if [ "$line" = "; session" ]; then state=fence; continue; fi ;;
    fence)
      [ "$line" = '```' ] || { echo "$in: \"; session\" is not followed by a fenced block" >&2; exit 1; }
      state=session ;;
    session)
      case $line in
        '```') state=text sessions=$((sessions + 1)) ;;
        '$ '*)
          printf '%s\n' "$line" >> "$out.new"
          # The exit code is part of the example (echo $? shows it); a signal is not.
          status=0
          (cd "$work" && sh -c "${line#\$ }" 2>&1) > "$work.output" < /dev/null || status=$?
          [ "$status" -lt 128 ] || { echo "manual session: \"${line#\$ }\" ended by a signal" >&2; exit 1; }
          # scdoc takes a backslash as an escape, in literal blocks too.
          sed -E 's/ in [0-9]+\.[0-9]+ s \([0-9]+\.[0-9]+ MB\/s\)/ in ... s (... MB\/s)/; s/\\/\\\\/g' \
            "$work.output" >> "$out.new"
          continue ;;
        *) echo "$in: the session holds a line that is not a command: $line" >&2; exit 1 ;;
      esac ;;
  esac
  printf '%s\n' "$line" >> "$out.new"
done < "$in"
rm -f "$work.output"
[ "$sessions" -eq 1 ] || { echo "$in: expected one \"; session\" block, found $sessions" >&2; exit 1; }
mv "$out.new" "$out"
