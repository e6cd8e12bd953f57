#!/usr/bin/env bash
# The throw-away Wine prefix of one test run (or of one demo).
#
#   wine_prefix.sh setup   WORK_DIR [headless|display]
#   wine_prefix.sh stop    WORK_DIR     end the prefix's wineserver, keep the prefix
#   wine_prefix.sh cleanup WORK_DIR     end the wineserver and delete the prefix
#   wine_prefix.sh run     WORK_DIR COMMAND...   run COMMAND with the prefix's environment
#
# WORK_DIR/prefix is a fresh 32-bit prefix with no Z: drive (no drive maps the
# host's root); WORK_DIR/home is the HOME that Wine
# sees, so that the prefix's shell folders (Desktop, Documents, ...) are real
# folders inside WORK_DIR and never links into the user's own home.
# WORK_DIR/regsvr32-original.exe keeps the prefix's regsvr32.exe for tests that
# remove or replace it. setup ends with a persistent wineserver (wineserver -p)
# so that each later run starts quickly; stop and cleanup end it.
#
# "headless" (the default) is for runs under Xvfb, which has no window manager:
# Wine then waits 2 s for a manager that never answers each time a window is
# hidden, so its windows are made unmanaged. "display" keeps normal windows.
set -euo pipefail

usage="usage: wine_prefix.sh setup|stop|cleanup|run WORK_DIR [headless|display | COMMAND...]"
command=${1:?$usage}
work=${2:?$usage}
shift 2

mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX="$work/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$work/home"
log="$work/prefix.log"

# Everything Wine starts inherits our output; a daemon holding a pipe open
# would keep the caller (CTest, a shell pipeline) waiting, so Wine's output
# goes to a file.
quiet() { "$@" >>"$log" 2>&1 </dev/null; }
fail() {
  echo "wine_prefix.sh: $*" >&2
  [ -f "$log" ] && tail -n 20 "$log" >&2
  exit 1
}

stop_server() {
  if [ -d "$WINEPREFIX" ]; then
    quiet wineserver -k || true
    quiet wineserver -w || true
  fi
}

case "$command" in
  run)
    exec "$@"
    ;;
  setup)
    mode=${1:-headless}
    stop_server
    rm -rf "$WINEPREFIX" "$HOME" "$log"
    mkdir -p "$HOME"
    command -v wine >/dev/null || fail "wine is not installed (scripts/install-deps installs it)"
    # Making the prefix needs no display.
    DISPLAY= quiet wineboot -i || fail "wineboot failed"
    quiet wineserver -w

    # No drive reaches the host's root: a path a scenario did not expect must
    # not land in the host's own files through Z:.
    rm -f "$WINEPREFIX/dosdevices/z:"
    [ ! -e "$WINEPREFIX/dosdevices/z:" ] || fail "cannot remove dosdevices/z:"

    users="$WINEPREFIX/drive_c/users"
    [ -d "$users" ] || fail "no users folder in the new prefix"
    # Shell folders that still link outside the prefix become plain folders.
    for link in "$users"/*/*; do
      if [ -L "$link" ]; then
        rm "$link"
        mkdir "$link"
      fi
    done

    settings="$work/settings.reg"
    {
      echo 'REGEDIT4'
      echo
      echo '[HKEY_CURRENT_USER\Software\Wine\WineDbg]'
      echo '"ShowCrashDialog"=dword:00000000'
      if [ "$mode" != display ]; then
        echo
        echo '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]'
        echo '"Managed"="N"'
      fi
    } >"$settings"
    quiet wine regedit /S "$settings" || fail "regedit failed"
    quiet wineserver -w

    cp "$WINEPREFIX/drive_c/windows/system32/regsvr32.exe" "$work/regsvr32-original.exe" \
      || fail "the new prefix has no system32\\regsvr32.exe"
    rm -f "$WINEPREFIX/dosdevices/z:"
    quiet wineserver -p || fail "wineserver -p failed"
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  stop)
    stop_server
    ;;
  cleanup)
    stop_server
    rm -rf "$WINEPREFIX" "$HOME" "$work/settings.reg"
    ;;
  *)
    fail "unknown command $command"
    ;;
esac
