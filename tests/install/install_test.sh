#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs a korvox build into a fresh prefix and builds programs against the
# installed files. One step per run, named by the first argument:
#
#   install     cmake --install into the prefix, then check what was put there
#               and that the shared libraries export the public calls alone
#   pkgconfig   build and run consumer.c through pkg-config (skipped, with
#               status 77, when there is no pkg-config)
#   cmake       build and run consumer/ through find_package(korvox CONFIG),
#               against each kind of library installed, and ask for a
#               component that is not there
#   subproject  a project that takes korvox in through FetchContent: only the
#               libraries are built, and consumer.c links the depacker
#   depackonly  a depack-only build of the source tree, with both kinds of
#               library, put through the install, pkgconfig and cmake steps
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
#   KORVOX_SHARED      1 when the shared libraries are built beside the static
#   KORVOX_DEFAULT_SHARED 1 when korvox::korvox names the shared ones
#   KORVOX_PROJECT_SOURCE the korvox source tree (for the subproject step)
#   KORVOX_BINDIR, KORVOX_LIBDIR, KORVOX_INCLUDEDIR, KORVOX_MANDIR,
#   KORVOX_DATAROOTDIR: the install folders, relative to the prefix
#   NM                 nm, to read the shared libraries' exported names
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

# The names that a header declares with KORVOX_API at the start of a line,
# a declaration may run over several lines; comments are left out.
api_names() {
  perl -0777 -ne 's{/\*.*?\*/}{}gs; print "$1\n" while /^KORVOX_API\b[^;(]*?\b(\w+)\s*\(/mg' "$1" | sort
}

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
  components="depack"
  [ "$KORVOX_WITH_PACK" = 1 ] && components="$components pack"
  for c in $components; do
    expect="$expect $KORVOX_LIBDIR/libkorvox_$c.a"
    if [ "$KORVOX_SHARED" = 1 ]; then
      expect="$expect $KORVOX_LIBDIR/libkorvox_$c.so $KORVOX_LIBDIR/libkorvox_$c.so.${KORVOX_VERSION%%.*}"
    else
      absent="$absent $KORVOX_LIBDIR/libkorvox_$c.so"
    fi
  done
  # The licence, in the documentation folder of each package.
  licences="$KORVOX_DATAROOTDIR/doc/korvox-dev/LICENSE"
  [ "$KORVOX_WITH_PROGRAM" = 1 ] && licences="$licences $KORVOX_DATAROOTDIR/doc/korvox/LICENSE"
  for f in $expect $licences; do
    [ -e "$KORVOX_PREFIX/$f" ] || die "not installed: $f"
  done
  for f in $licences; do
    cmp -s "$KORVOX_PREFIX/$f" "$KORVOX_PROJECT_SOURCE/LICENSE" || die "$f is not the licence"
  done
  # Headers and files that the tree keeps to itself stay out.
  extra=$(find "$KORVOX_PREFIX/$KORVOX_INCLUDEDIR" -type f ! -name depack.h ! -name pack.h)
  [ -z "$extra" ] || die "unexpected headers installed: $extra"

  # A shared library exports exactly the calls that its installed header
  # declares with KORVOX_API: no internal name, and no public one hidden.
  if [ "$KORVOX_SHARED" = 1 ]; then
    [ -n "$NM" ] || die "no nm to read the shared libraries with"
    for c in $components; do
      header=$KORVOX_PREFIX/$KORVOX_INCLUDEDIR/korvox/$c.h
      declared=$(api_names "$header")
      case " $(echo $declared) " in
      *" ${c}_buffer "*) ;;
      *) die "found no ${c}_buffer among the KORVOX_API calls of $header: $declared" ;;
      esac
      exported=$("$NM" -D --defined-only "$libdir/libkorvox_$c.so") || die "nm -D failed on libkorvox_$c.so"
      exported=$(echo "$exported" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
      echo "libkorvox_$c.so exports:" $exported
      [ "$exported" = "$declared" ] || die "libkorvox_$c.so exports
$exported
but $c.h declares with KORVOX_API
$declared"
    done
  fi

  if [ "$KORVOX_WITH_PROGRAM" = 1 ]; then
    # The installed program runs from the prefix as it is, needing no library
    # of korvox at run time: no arguments give the usage text and status 1.
    out=$(unset LD_LIBRARY_PATH; "$KORVOX_PREFIX/$KORVOX_BINDIR/korvox" 2>&1)
    status=$?
    [ "$status" = 1 ] || die "korvox without arguments gave status $status: $out"
    if command -v readelf >/dev/null 2>&1; then
      readelf -d "$KORVOX_PREFIX/$KORVOX_BINDIR/korvox" | grep -q 'NEEDED.*libkorvox' &&
        die "the installed program needs a shared korvox library"
    fi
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
    -DKORVOX_EXPECTED_VERSION="$KORVOX_VERSION" -DKORVOX_WITH_PACK="$KORVOX_WITH_PACK" \
    -DKORVOX_WITH_SHARED="$KORVOX_SHARED" -DKORVOX_DEFAULT_SHARED="$KORVOX_DEFAULT_SHARED"
  run "$CMAKE" --build "$KORVOX_WORK" --config Release
  programs="consumer"
  [ "$KORVOX_SHARED" = 1 ] && programs="$programs consumer_static consumer_shared"
  for p in $programs; do
    found=$(find "$KORVOX_WORK" -name "$p" -type f -perm -u+x | head -n 1)
    [ -n "$found" ] || die "$p was not built"
    run "$found"
  done

  # Components that the installation lacks fail, each named.
  missing=nosuch
  [ "$KORVOX_WITH_PACK" = 1 ] || missing="$missing pack"
  [ "$KORVOX_SHARED" = 1 ] || missing="$missing shared"
  ask=$(echo "depack $missing" | tr ' ' ';')
  out=$("$CMAKE" -S "$KORVOX_SOURCE/missing" -B "$KORVOX_WORK/missing" -G "$KORVOX_GENERATOR" \
    -DCMAKE_PREFIX_PATH="$KORVOX_PREFIX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DKORVOX_ASK="$ask" 2>&1) && die "find_package(korvox COMPONENTS $ask) succeeded"
  said=$(echo "$out" | tr -s '[:space:]' ' ')
  for m in $missing; do
    case "$said" in
    *"has no component"*[\ ,]"$m"[,\ ]*"(it has"*) ;;
    *) die "the failure does not name the missing component $m: $out" ;;
    esac
  done
  echo "asking for $ask: $(echo "$said" | grep -o 'this korvox installation has no component[^)]*)')"
  ;;

subproject)
  # Configured without GoogleTest in reach, as a project that uses korvox
  # has it: korvox must not look for it.
  rm -rf "$KORVOX_WORK"
  run "$CMAKE" -S "$KORVOX_SOURCE/subproject" -B "$KORVOX_WORK" -G "$KORVOX_GENERATOR" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_C_FLAGS="$KORVOX_CFLAGS" -DCMAKE_CXX_FLAGS="$KORVOX_CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$KORVOX_LDFLAGS" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DKORVOX_SOURCE_DIR="$KORVOX_PROJECT_SOURCE"
  run "$CMAKE" --build "$KORVOX_WORK" --config Release --target depack_user
  found=$(find "$KORVOX_WORK" -name depack_user -type f -perm -u+x | head -n 1)
  [ -n "$found" ] || die "depack_user was not built"
  run "$found"
  ;;

depackonly)
  rm -rf "$KORVOX_WORK"
  build=$KORVOX_WORK/build
  run "$CMAKE" -S "$KORVOX_PROJECT_SOURCE" -B "$build" -G "$KORVOX_GENERATOR" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_C_FLAGS="$KORVOX_CFLAGS" -DCMAKE_CXX_FLAGS="$KORVOX_CXXFLAGS" \
    -DKORVOX_DEPACK_ONLY=ON -DKORVOX_BUILD_SHARED=ON -DKORVOX_INSTALL=ON
  run "$CMAKE" --build "$build" --config Release
  for step in install pkgconfig cmake; do
    KORVOX_BUILD_DIR=$build KORVOX_CONFIG=Release KORVOX_PREFIX=$KORVOX_WORK/prefix \
      KORVOX_WORK=$KORVOX_WORK/$step KORVOX_WITH_PACK=0 KORVOX_WITH_PROGRAM=0 KORVOX_SHARED=1 \
      KORVOX_DEFAULT_SHARED=0 sh "$0" "$step"
    status=$?
    [ "$status" = 0 ] || [ "$status" = 77 ] || die "the depack-only build failed the $step step"
  done
  ;;

*)
  die "unknown step: $1"
  ;;
esac
