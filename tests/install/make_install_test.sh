#!/usr/bin/env bash
# sfx as users install it, from the Makefile's own targets:
#   install  make install DESTDIR=... PREFIX=/usr writes exactly the binary, the
#            manual and the completion; the binary is the optimised, stripped
#            one with no sanitizer runtime, and it works; the sanitizer build
#            refuses to install
#   deb      make deb: the package holds those three files, declares its
#            runtime dependencies, and its binary runs from a scratch root
#   make_install_test.sh install|deb SOURCE_DIR WORK_DIR TEST_BUILD_DIR SANITIZED(ON|OFF)
set -euo pipefail
mode=$1
src=$2
work=$3
sanitized=$4     # the build these tests run from
with_sanitizers=$5
build=$work/build-install   # kept between runs, so that a second run is quick
# Run as a user would, not as a part of the make that may have started ctest.
unset MAKEFLAGS MFLAGS MAKELEVEL
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected_files="usr/bin/sfx
usr/share/bash-completion/completions/sfx
usr/share/man/man1/sfx.1.gz"

# An optimised binary: no sanitizer runtime linked in, no symbols, and it works.
check_binary() {
  local bin=$1
  if readelf -d "$bin" | grep NEEDED | grep -qE 'asan|ubsan|tsan'; then fail "$bin links a sanitizer library"; fi
  if grep -qaE '__(asan|ubsan|tsan)_' "$bin"; then fail "$bin holds sanitizer runtime code"; fi
  if readelf -S "$bin" | grep -qE '\.symtab|\.debug_'; then fail "$bin is not stripped"; fi
  "$bin" --version | grep -qE '^sfx [0-9]' || fail "$bin --version: $("$bin" --version 2>&1)"
  rm -rf "$work/out.exe"
  "$bin" build "$src/examples" -o "$work/out.exe" -q && "$bin" test "$work/out.exe" -q ||
    fail "$bin cannot build and test an installer"
}
# The check above must be able to see a sanitizer runtime: a sanitizer build has one.
if [ "$with_sanitizers" = ON ]; then
  grep -qaE '__asan_' "$sanitized/sfx/sfx" || fail "the sanitizer build's sfx shows no sanitizer: the check is blind"
fi

case $mode in
  install)
    rm -rf "$work/root" "$work/refused"
    if ! make -C "$src" --no-print-directory install DESTDIR="$work/root" PREFIX=/usr INSTALL_BUILD="$build" \
         > "$work/install.log" 2>&1; then
      cat "$work/install.log"
      exit 1
    fi
    got=$(cd "$work/root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
    [ "$got" = "$expected_files" ] || fail "make install wrote [$got], expected [$expected_files]"
    check_binary "$work/root/usr/bin/sfx"
    LC_ALL=C man -l "$work/root/usr/share/man/man1/sfx.1.gz" 2>&1 | grep -q '^EXIT STATUS$' ||
      fail "the installed manual does not render"
    # A sanitizer build never installs.
    if [ "$with_sanitizers" = ON ]; then
      if cmake --install "$sanitized" --prefix "$work/refused" > "$work/refused.log" 2>&1; then
        fail "cmake --install of the sanitizer build succeeded"
      fi
      grep -q "ASan and UBSan" "$work/refused.log" || fail "no reason given: $(cat "$work/refused.log")"
      [ -z "$(find "$work/refused" -type f 2> /dev/null)" ] || fail "the refused install wrote files"
    fi
    ;;
  deb)
    rm -rf "$work/deb-root" "$build/package"
    if ! make -C "$src" --no-print-directory deb INSTALL_BUILD="$build" > "$work/deb.log" 2>&1; then
      cat "$work/deb.log"
      exit 1
    fi
    debs=("$build"/package/*.deb)
    [ ${#debs[@]} -eq 1 ] || fail "expected one package, found ${debs[*]}"
    deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = wp32-sfx ] || fail "package name $(dpkg-deb -f "$deb" Package)"
    got=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort)
    [ "$got" = "$expected_files" ] || fail "the package holds [$got], expected [$expected_files]"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libfmt9 libstdc++6 libgcc-s1; do
      grep -q "$lib" <<< "$depends" || fail "Depends: [$depends] lacks $lib"
    done
    dpkg-deb -x "$deb" "$work/deb-root"
    check_binary "$work/deb-root/usr/bin/sfx"
    ;;
  *) echo "usage: make_install_test.sh install|deb SOURCE_DIR WORK_DIR TEST_BUILD_DIR ON|OFF" >&2; exit 2 ;;
esac

echo "$mode: $failures failures"
[ "$failures" -eq 0 ]
