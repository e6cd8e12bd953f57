#!/usr/bin/env bash
# The throw-away Wine prefix of one test run (or of one demo).
#
#   wine_prefix.sh setup   WORK_DIR [headless|display] [user=NAME] [lang=LOCALE] [arch=win32|win64]
#   wine_prefix.sh stop    WORK_DIR     end the prefix's wineserver, keep the prefix
#   wine_prefix.sh cleanup WORK_DIR     end the wineserver and delete the prefix
#   wine_prefix.sh run     WORK_DIR COMMAND...   run COMMAND with the prefix's environment
#
# WORK_DIR/prefix is a fresh prefix (32-bit unless arch=win64, a WoW64
# prefix) with no Z: drive (no drive maps the
# host's root); WORK_DIR/home is the HOME that Wine
# sees, so that the prefix's shell folders (Desktop, Documents, ...) are real
# folders inside WORK_DIR and never links into the user's own home.
# WORK_DIR/regsvr32-original.exe keeps the prefix's regsvr32.exe for tests that
# remove or replace it. setup ends with a persistent wineserver (wineserver -p)
# so that each later run starts quickly; stop and cleanup end it.
#
# Wine names the prefix's user after $USER (LOGNAME is not looked at; without
# USER it is the login name of the uid), and does so again on every start:
# USERPROFILE follows USER, so a run as anyone else makes a second profile.
# The locale (LANG, en_US.UTF-8 unless lang=) gives Wine's ANSI code page:
# 1252 for en_US, 1251 for ru_RU, 932 for ja_JP. setup writes all three
# choices to WORK_DIR/prefix.env, which every later command (and the test
# harness) reads back.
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
settings_file="$work/prefix.env"
prefix_user=$(id -un)
prefix_lang=en_US.UTF-8
prefix_arch=win32
mode=headless
if [ "$command" = setup ]; then
  for option in "$@"; do
    case "$option" in
      headless | display) mode=$option ;;
      user=?*) prefix_user=${option#user=} ;;
      lang=?*) prefix_lang=${option#lang=} ;;
      arch=win32 | arch=win64) prefix_arch=${option#arch=} ;;
      *) echo "wine_prefix.sh: unknown setup option $option" >&2; exit 2 ;;
    esac
  done
elif [ -f "$settings_file" ]; then
  # One line each: USER=..., LANG=..., WINEARCH=...
  while IFS='=' read -r key value; do
    case "$key" in
      USER) prefix_user=$value ;;
      LANG) prefix_lang=$value ;;
      WINEARCH) prefix_arch=$value ;;
    esac
  done <"$settings_file"
fi
export WINEPREFIX="$work/prefix"
export WINEARCH=$prefix_arch
export USER=$prefix_user
export LANG=$prefix_lang
export LC_ALL=$prefix_lang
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
    stop_server
    rm -rf "$WINEPREFIX" "$HOME" "$log"
    mkdir -p "$HOME"
    command -v wine >/dev/null || fail "wine is not installed (scripts/install-deps installs it)"
    if [ "$prefix_arch" = win64 ]; then
      # Debian's wine64 has no command of its own: wine finds its loader.
      [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || fail "wine64 is not installed (scripts/install-deps installs it)"
    fi
    # A locale the C library does not know would leave Wine on its default
    # code page without a word.
    [ "$(LC_ALL=$prefix_lang locale charmap 2>/dev/null)" = UTF-8 ] \
      || fail "the locale $prefix_lang is not available (scripts/install-deps installs locales-all)"
    printf 'USER=%s\nLANG=%s\nWINEARCH=%s\n' "$prefix_user" "$prefix_lang" "$prefix_arch" >"$settings_file"
    # Making the prefix needs no display.
    DISPLAY= quiet wineboot -i || fail "wineboot failed"
    quiet wineserver -w

    # No drive reaches the host's root: a path a scenario did not expect must
    # not land in the host's own files through Z:.
    rm -f "$WINEPREFIX/dosdevices/z:"
    [ ! -e "$WINEPREFIX/dosdevices/z:" ] || fail "cannot remove dosdevices/z:"

    users="$WINEPREFIX/drive_c/users"
    [ -d "$users/$prefix_user" ] || fail "no profile folder users/$prefix_user in the new prefix"
    # Shell folders that still link outside the prefix become plain folders.
    for link in "$users"/*/*; do
      if [ -L "$link" ]; then
        rm "$link"
        mkdir "$link"
      fi
    done

    # The settings file lies inside drive C: with Z: gone, a host path would
    # not reach regedit (which then says so and still exits with 0).
    settings="$WINEPREFIX/drive_c/wp32-settings.reg"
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
    quiet wine regedit /S 'C:\wp32-settings.reg' || fail "regedit failed"
    quiet wineserver -w
    rm -f "$settings"
    grep -q '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" || fail "regedit did not import the settings"

    # The stub is a 32-bit program: on WoW64 its system32 is syswow64.
    system_dir=system32
    [ "$prefix_arch" = win64 ] && system_dir=syswow64
    cp "$WINEPREFIX/drive_c/windows/$system_dir/regsvr32.exe" "$work/regsvr32-original.exe" \
      || fail "the new prefix has no $system_dir\\regsvr32.exe"
    rm -f "$WINEPREFIX/dosdevices/z:"
    quiet wineserver -p || fail "wineserver -p failed"
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  stop)
    stop_server
    ;;
  cleanup)
    stop_server
    rm -rf "$WINEPREFIX" "$HOME" "$settings_file" "$work/regsvr32-original.exe" "$work/drive_d"
    ;;
  *)
    fail "unknown command $command"
    ;;
esac
