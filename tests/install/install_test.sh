#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs a korvox build into a fresh prefix and builds programs against the
# installed files. One step per run, named by the first argument:
#
#   install     cmake --install into the prefix, then check what was put there
#   pkgconfig   build and run consumer.c through pkg-config (skipped, with
#               status 77, when there is no pkg-config)
#   cmake       build and run consumer/ through find_package(korvox CONFIG)
#
# Settings come from the environment (tests/install/CMakeLists.txt sets them):
#   KORVOX_BUILD_DIR   the build to install
#   KORVOX_CONFIG      its configuration (for multi-configuration builds)
#   KORVOX_PREFIX      the prefix to install into; emptied first
#   KORVOX_WORK        a folder for the consumers' builds
#   KORVOX_SOURCE      this folder
#   KORVOX_VERSION     the version the package must report
#   KORVOX_WITH_PACK   1 for a full build, 0 for a depack-only one
#   KORVOX_WITH_PROGRAM 1 when the korvox program is built
#   KORVOX_SHARED      1 when the libraries are shared
#   KORVOX_BINDIR, KORVOX_LIBDIR, KORVOX_INCLUDEDIR, KORVOX_MANDIR: the
#                      install folders, relative to the prefix
#   CMAKE, CC, CXX, KORVOX_GENERATOR: the tools of the build
#   KORVOX_CFLAGS, KORVOX_CXXFLAGS, KORVOX_LDFLAGS: its flags, which a
#                      sanitizer build's users need too
set -u

die() {
  echo "FAIL: $*"
  exit 1
}

run() {
  echo "+ $*"
  "$@" || die "command failed: $*"
}

libdir=$KORVOX_PREFIX/$KORVOX_LIBDIR

case "$1" in
install)
  rm -rf "$KORVOX_PREFIX"
  if [ -n "$KORVOX_CONFIG" ]; then
    run "$CMAKE" --install "$KORVOX_BUILD_DIR" --prefix "$KORVOX_PREFIX" --config "$KORVOX_CONFIG"
  else
    run "$CMAKE" --install "$KORVOX_BUILD_DIR" --prefix "$KORVOX_PREFIX"
  fi

  package=$KORVOX_LIBDIR/cmake/korvox
  expect="$KORVOX_INCLUDEDIR/korvox/depack.h $KORVOX_LIBDIR/pkgconfig/korvox.pc
          $package/korvoxConfig.cmake $package/korvoxConfigVersion.cmake
          $package/korvoxTargets.cmake"
  absent=""
  if [ "$KORVOX_WITH_PACK" = 1 ]; then
    expect="$expect $KORVOX_INCLUDEDIR/korvox/pack.h"
  else
    absent="$absent $KORVOX_INCLUDEDIR/korvox/pack.h"
  fi
  if [ "$KORVOX_WITH_PROGRAM" = 1 ]; then
    expect="$expect $KORVOX_BINDIR/korvox $KORVOX_MANDIR/man1/korvox.1"
  else
    absent="$absent $KORVOX_BINDIR/korvox $KORVOX_MANDIR/man1/korvox.1"
  fi
  libs="korvox_depack"
  [ "$KORVOX_WITH_PACK" = 1 ] && libs="$libs korvox_pack"
  for lib in $libs; do
    if [ "$KORVOX_SHARED" = 1 ]; then
      expect="$expect $KORVOX_LIBDIR/lib$lib.so"
    else
      expect="$expect $KORVOX_LIBDIR/lib$lib.a"
    fi
  done
  for f in $expect; do
    [ -e "$KORVOX_PREFIX/$f" ] || die "not installed: $f"
  done
  for f in $absent; do
    [ -e "$KORVOX_PREFIX/$f" ] && die "installed but not built: $f"
  done
  # Headers and files that the tree keeps to itself stay out.
  extra=$(find "$KORVOX_PREFIX/$KORVOX_INCLUDEDIR" -type f ! -name depack.h ! -name pack.h)
  [ -z "$extra" ] || die "unexpected headers installed: $extra"

  if [ "$KORVOX_WITH_PROGRAM" = 1 ]; then
    # The installed program runs from the prefix as it is (in a shared build
    # it must find the installed libraries by itself): no arguments give the
    # usage text and status 1.
    out=$(unset LD_LIBRARY_PATH; "$KORVOX_PREFIX/$KORVOX_BINDIR/korvox" 2>&1)
    status=$?
    [ "$status" = 1 ] || die "korvox without arguments gave status $status: $out"
    case "$out" in
    *"compress    :  korvox c <file> <packed_file>"*) ;;
    *) die "korvox without arguments printed no usage text: $out" ;;
    esac
  fi
  echo "installed into $KORVOX_PREFIX"
  ;;

pkgconfig)
  if ! command -v pkg-config >/dev/null 2>&1; then
    echo "SKIP: pkg-config is not installed"
    exit 77
  fi
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  # Only this prefix is searched, so no korvox.pc installed elsewhere counts.
  export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
  version=$(pkg-config --modversion korvox) || die "pkg-config finds no korvox"
  [ "$version" = "$KORVOX_VERSION" ] || die "korvox.pc says version $version, not $KORVOX_VERSION"
  flags=$(pkg-config --cflags --libs korvox) || die "pkg-config --cflags --libs korvox failed"
  echo "pkg-config --cflags --libs korvox: $flags"
  rm -rf "$KORVOX_WORK"
  mkdir -p "$KORVOX_WORK" || die "cannot make $KORVOX_WORK"
  # shellcheck disable=SC2086 # the flags are lists of words
  run "$CC" $KORVOX_CFLAGS -std=c99 -Wall -Wextra -pedantic -Werror \
    -DKORVOX_WITH_PACK="$KORVOX_WITH_PACK" \
    -o "$KORVOX_WORK/consumer" "$KORVOX_SOURCE/consumer.c" $flags $KORVOX_LDFLAGS
  run env LD_LIBRARY_PATH="$libdir" "$KORVOX_WORK/consumer"
  ;;

cmake)
  rm -rf "$KORVOX_WORK"
  run "$CMAKE" -S "$KORVOX_SOURCE/consumer" -B "$KORVOX_WORK" -G "$KORVOX_GENERATOR" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_CXX_FLAGS="$KORVOX_CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$KORVOX_LDFLAGS" \
    -DCMAKE_PREFIX_PATH="$KORVOX_PREFIX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DKORVOX_EXPECTED_VERSION="$KORVOX_VERSION" -DKORVOX_WITH_PACK="$KORVOX_WITH_PACK"
  run "$CMAKE" --build "$KORVOX_WORK" --config Release
  found=$(find "$KORVOX_WORK" -name consumer -type f -perm -u+x | head -n 1)
  [ -n "$found" ] || die "the consumer was not built"
  run "$found"
  ;;

*)
  die "unknown step: $1"
  ;;
esac
