#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages as a user gets them: cpack makes the Debian packages and the
# archives from a release build, dpkg -i installs the two .deb files into
# this system, and doc/library.md's example is built against them through
# pkg-config and through find_package, then run. The packages are purged
# again at the end.
#
#   bash tests/install/package_test.sh [BUILD_DIR]     (default build/release)
#
# Needs root, dpkg and cpack; CI runs it (tests/run_all.sh) on its own
# machine. KORVOX_KEEP_PACKAGES=1 leaves the packages installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=$(cd "${1:-build/release}" && pwd)
work=$build/package-test
version=$(sed -n 's/^#define KORVOX_VERSION_STRING "\(.*\)"$/\1/p' depack/include/korvox/depack.h)

fail() {
  echo "package_test.sh: FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "installing the packages needs root"
command -v dpkg >/dev/null || fail "dpkg not found"
for p in korvox korvox-dev; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed$'; then
    fail "$p is installed already; remove it first (dpkg -r $p)"
  fi
done

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G "DEB;TGZ" -B "$work/packages" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
runtime_deb=$work/packages/korvox_${version}_$arch.deb
dev_deb=$work/packages/korvox-dev_${version}_$arch.deb

# What each package holds, the archives like the .deb files.
runtime_files="bin/korvox share/man/man1/korvox.1 share/doc/korvox/LICENSE"
dev_files="include/korvox/depack.h include/korvox/pack.h
  lib/libkorvox_depack.a lib/libkorvox_depack.so lib/libkorvox_depack.so.${version%%.*}
  lib/libkorvox_pack.a lib/libkorvox_pack.so lib/libkorvox_pack.so.${version%%.*}
  lib/cmake/korvox/korvoxConfig.cmake lib/pkgconfig/korvox.pc share/doc/korvox-dev/LICENSE
  share/korvox/korvox_depack.c share/korvox/korvox_depack.h"
check_holds() {  # name, listing, files, prefix
  for f in $3; do
    grep -qx "$4$f" <<<"$2" || fail "$1 lacks $f"
  done
}
for pair in "korvox-$version-Linux.tar.gz:$runtime_files" "korvox-dev-$version-Linux.tar.gz:$dev_files"; do
  archive=${pair%%:*}
  listing=$(tar -tzf "$work/packages/$archive") || fail "cannot read $archive"
  check_holds "$archive" "$listing" "${pair#*:}" ""
done
check_holds "$(basename "$runtime_deb")" "$(dpkg-deb -c "$runtime_deb" | awk '{print $6}')" "$runtime_files" ./usr/
check_holds "$(basename "$dev_deb")" "$(dpkg-deb -c "$dev_deb" | awk '{print $6}')" "$dev_files" ./usr/
# The program needs nothing of the development package.
dpkg-deb -c "$runtime_deb" | grep -q 'lib/' && fail "the runtime package holds libraries"

if [ "${KORVOX_KEEP_PACKAGES:-0}" != 1 ]; then
  trap 'dpkg -P korvox korvox-dev >/dev/null || echo "package_test.sh: could not remove the packages" >&2' EXIT
fi
echo "+ dpkg -i $(basename "$runtime_deb") $(basename "$dev_deb")"
dpkg -i "$runtime_deb" "$dev_deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }

# The installed program: no arguments give the usage text and status 1.
status=0
out=$(/usr/bin/korvox 2>&1) || status=$?
[ "$status" = 1 ] || fail "/usr/bin/korvox without arguments gave status $status"
grep -q "korvox c <file> <packed_file>" <<<"$out" || fail "/usr/bin/korvox printed no usage text"
man -w korvox >/dev/null 2>&1 || [ -f /usr/share/man/man1/korvox.1 ] || fail "no man page"

# The example of doc/library.md, its C file and its CMake lines, as a reader copies them.
awk '/^A complete example/ { found = 1 } found && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit } inside { print }' doc/library.md >"$work/example.c"
grep -q "int main" "$work/example.c" || fail "found no C example in doc/library.md"
{
  echo "cmake_minimum_required(VERSION 3.25)"
  echo "project(example C)"
  echo "add_executable(example example.c)"
  awk '/^```cmake$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' doc/library.md
} >"$work/CMakeLists.txt"
grep -q "find_package(korvox" "$work/CMakeLists.txt" || fail "found no find_package in doc/library.md"
expected="17 bytes packed to 10
unpacked again: hello hello hello"

# shellcheck disable=SC2046 # the flags are lists of words
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/example-pkgconfig" "$work/example.c" \
  $(pkg-config --cflags --libs korvox) ||
  fail "the example does not build through pkg-config"
[ "$("$work/example-pkgconfig")" = "$expected" ] || fail "the pkg-config build printed something else"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(libkorvox[^]]*\)\].*/\1/p' | sort | tr '\n' ' '; }
[ "$(needed "$work/example-pkgconfig")" = "libkorvox_depack.so.${version%%.*} libkorvox_pack.so.${version%%.*} " ] ||
  fail "the pkg-config build links $(needed "$work/example-pkgconfig")instead of both shared libraries"
echo "the example through pkg-config (the shared libraries): ok"

cmake -S "$work" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "the CMake lines do not configure"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the example does not build with CMake"; }
[ "$("$work/cmake/example")" = "$expected" ] || fail "the CMake build printed something else"
[ -z "$(needed "$work/cmake/example")" ] || fail "korvox::korvox links shared libraries: $(needed "$work/cmake/example")"
echo "the example through find_package (the static libraries): ok"

echo "packages: $(cd "$work/packages" && ls -- *.deb *.tar.gz | tr '\n' ' ')"
echo "package test passed"
