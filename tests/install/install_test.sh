#!/usr/bin/env bash
# The installed component as a host developer gets it: install_test.sh PART
#
#   tree      installs the build into a fresh prefix and checks what is there
#   header    <kestrune/kestrune.h> compiles with only the prefix's include
#             folder, and pulls in nothing but the C and C++ standard libraries
#   symbols   the installed library exports the public API and nothing else
#   console   examples/console-host built against the prefix, played headless
#   qt        examples/qt-widget-host built through pkg-config, shown on X,
#             then drawing the pictures itself with no display
#
# The environment names the folders (tests/install/CMakeLists.txt):
# KESTRUNE_SOURCE, KESTRUNE_BUILD, KESTRUNE_PREFIX, KESTRUNE_WORK, KESTRUNE_GEN,
# and KESTRUNE_PROGRAMS the programs the build installs.
set -euo pipefail

SOURCE=${KESTRUNE_SOURCE:?} BUILD=${KESTRUNE_BUILD:?} PREFIX=${KESTRUNE_PREFIX:?} WORK=${KESTRUNE_WORK:?}
INCLUDE=$PREFIX/include
LIBDIR=$PREFIX/lib
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Every run builds afresh: nothing of an earlier run may stand in for this one.
fresh() { rm -rf "$1" && mkdir -p "$1"; }

# The short clip the examples play, made into a folder of this test's own.
media() {
  local dir=$WORK/media
  "${KESTRUNE_GEN:?}" "$dir" av_h264_aac.mp4 >/dev/null
  echo "$dir/av_h264_aac.mp4"
}

# The names include/kestrune/ exports, read from the installed headers:
# "class NAME" for each KESTRUNE_API class, "function NAME" for each function.
public_names() {
  sed -nE -e 's/.*\b(class|struct)[[:space:]]+KESTRUNE_API[[:space:]]+([A-Za-z_][A-Za-z0-9_]*).*/class \2/p' \
    -e '/\b(class|struct)[[:space:]]+KESTRUNE_API/!s/^[[:space:]]*KESTRUNE_API[[:space:]][^(]*\b([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(.*/function \1/p' \
    "$INCLUDE"/kestrune/*.h | sort -u
}

part_tree() {
  fresh "$PREFIX"
  cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log"
  (cd "$PREFIX" && find . \( -type f -o -type l \) | sort)

  local v
  v=$(sed -nE 's/^project\(Kestrune VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$SOURCE/CMakeLists.txt")
  local major=${v%%.*}
  [ -f "$LIBDIR/libkestrune.so.$v" ] && [ ! -L "$LIBDIR/libkestrune.so.$v" ] || fail "no libkestrune.so.$v"
  [ "$(readlink "$LIBDIR/libkestrune.so.$major" || true)" = "libkestrune.so.$v" ] || fail "libkestrune.so.$major -> libkestrune.so.$v missing"
  [ "$(readlink "$LIBDIR/libkestrune.so" || true)" = "libkestrune.so.$major" ] || fail "libkestrune.so -> libkestrune.so.$major missing"
  local soname
  soname=$(objdump -p "$LIBDIR/libkestrune.so.$v" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "libkestrune.so.$major" ] || fail "SONAME is '$soname', not libkestrune.so.$major"

  # The headers: every public one and the configured version header, no template.
  local h
  for h in "$SOURCE"/include/kestrune/*.h; do
    cmp -s "$h" "$INCLUDE/kestrune/$(basename "$h")" || fail "header $(basename "$h") not installed as it is"
  done
  grep -q "^#define KESTRUNE_VERSION_MAJOR $major\$" "$INCLUDE/kestrune/version.h" || fail "version.h not configured"
  [ -z "$(find "$PREFIX" -name '*.in')" ] || fail "a template (.in) was installed"

  for f in lib/cmake/Kestrune/KestruneConfig.cmake lib/cmake/Kestrune/KestruneConfigVersion.cmake \
    lib/cmake/Kestrune/KestruneTargets.cmake lib/pkgconfig/kestrune.pc; do
    [ -e "$PREFIX/$f" ] || fail "$f not installed"
  done
  for f in ${KESTRUNE_PROGRAMS:?}; do
    [ -x "$PREFIX/bin/$f" ] || fail "bin/$f not installed"
  done
  for f in kestrune-gen kestrune-bench 'test_*'; do
    [ -z "$(find "$PREFIX" -name "$f")" ] || fail "$f installed"
  done
  [ -z "$(find "$PREFIX" -name 'libkestrune*.a')" ] || fail "the repository's static engine was installed"

  # pkg-config answers for the prefix it lies in.
  local cflags libs
  cflags=$(PKG_CONFIG_PATH=$LIBDIR/pkgconfig pkg-config --cflags kestrune | xargs)
  libs=$(PKG_CONFIG_PATH=$LIBDIR/pkgconfig pkg-config --libs kestrune)
  [ "$(realpath "${cflags#-I}")" = "$(realpath "$INCLUDE")" ] || fail "pkg-config --cflags gives '$cflags'"
  [[ "$libs" == *-lkestrune* ]] || fail "pkg-config --libs gives '$libs'"
  [ "$(PKG_CONFIG_PATH=$LIBDIR/pkgconfig pkg-config --modversion kestrune)" = "$v" ] || fail "pkg-config version"
  [ -z "$(PKG_CONFIG_PATH=$LIBDIR/pkgconfig pkg-config --print-requires --print-requires-private kestrune)" ] ||
    fail "kestrune.pc requires other packages"
  # The imported target hands out the prefix's include folder alone.
  grep -q 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"$' "$LIBDIR/cmake/Kestrune/KestruneTargets.cmake" ||
    fail "Kestrune::kestrune's include folders are not the prefix's alone"
}

part_header() {
  local src=$SOURCE/tests/install/public_header_alone.cpp deps
  g++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$INCLUDE" "$src" || fail "the header does not compile alone"
  # The system's include folders hold FFmpeg's, SDL's and libass's headers
  # too, so compiling alone proves little: every header the compiler read
  # must be the prefix's or belong to the C or C++ standard library.
  deps=$(g++ -std=c++20 -M -I"$INCLUDE" "$src" | sed -e 's/\\$//' -e 's/^[^:]*://' | tr ' ' '\n' | grep / |
    xargs realpath | grep -vxF "$(realpath "$src")" | sort -u)
  local outside others
  outside=$(grep -v "^$(realpath "$INCLUDE")/" <<<"$deps" || true)
  [ -n "$outside" ] || { fail "the compiler read no standard header: the dependency list is wrong"; return; }
  # dpkg -S: "package[:arch]: /path", or an error for a file of no package.
  others=$(dpkg -S $outside 2>&1 | sed 's/: \//\t\//' |
    grep -vE '^(libc6-dev|linux-libc-dev|libstdc\+\+-[0-9]+-dev|libgcc-[0-9]+-dev)(:[a-z0-9]+)?'$'\t' || true)
  [ -z "$others" ] || fail "the public headers pull in headers of other packages:"$'\n'"$others"
}

part_symbols() {
  local lib exported names classes functions
  lib=$(realpath "$LIBDIR/libkestrune.so")
  names=$(public_names)
  classes=$(awk '$1 == "class" { print $2 }' <<<"$names" | paste -sd'|')
  functions=$(awk '$1 == "function" { print $2 }' <<<"$names" | paste -sd'|')
  echo "public classes: ${classes//|/ }"
  echo "public functions: ${functions//|/ }"
  [ -n "$classes" ] && [ -n "$functions" ] || fail "no KESTRUNE_API names found in $INCLUDE/kestrune"
  # Defined dynamic symbols, demangled, without their version suffix; the
  # version node itself (an absolute symbol, "A") is no code.
  exported=$(nm -D --defined-only -C "$lib" | awk '$2 != "A"' | cut -d' ' -f3- | sed 's/@.*$//' | sort -u)
  # Allowed: a public function itself (kst::F(...), or kst::F[abi:cxx11](...)
  # for one that returns a std::string); a public class's members
  # (kst::C::...) and its vtable and typeinfo. Nothing of the standard
  # library: the version script keeps its template instances local, hosts
  # make their own from the headers. Everything else in kst is the engine's.
  local allowed="^((vtable|typeinfo|typeinfo name) for )?kst::(($classes)(::.*)?|($functions)(\[abi:[a-z0-9]+\])*\(.*)\$"
  local leaked
  leaked=$(grep -vE "$allowed" <<<"$exported" || true)
  [ -z "$leaked" ] || fail "exported beyond the public API:"$'\n'"$leaked"
  local f
  for f in ${functions//|/ }; do
    grep -qE "^kst::$f(\[abi:[a-z0-9]+\])*\(" <<<"$exported" || fail "kst::$f is not exported"
  done
  echo "$(wc -l <<<"$exported") symbols exported"
}

# Builds examples/NAME in the work folder: build_example NAME [cmake args...]
build_example() {
  local name=$1 dir=$WORK/$1
  shift
  fresh "$dir"
  # Nothing from the build tree or the user's registry may satisfy the search.
  cmake -S "$SOURCE/examples/$name" -B "$dir" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j2 >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; return 1; }
  # The program runs with the prefix's library, not the build tree's.
  local program=$dir/$name
  # Both sides resolved: a prefix reached through a symbolic link is the same
  # folder, whichever spelling the loader or the package files chose.
  local loaded
  loaded=$(ldd "$program" | awk '$1 ~ /^libkestrune\.so\.[0-9]+$/ && $2 == "=>" { print $3 }')
  [ -n "$loaded" ] && [ "$(realpath "$(dirname "$loaded")")" = "$(realpath "$LIBDIR")" ] ||
    { ldd "$program"; fail "$name does not use the installed library"; return 1; }
}

part_console() {
  build_example console-host -DCMAKE_PREFIX_PATH="$PREFIX" || { fail "console-host did not build"; return; }
  local clip out rc=0
  clip=$(media)
  # Headless: no display (so no pictures are decoded), SDL's silent audio driver.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy timeout 60 "$WORK/console-host/console-host" "$clip") || rc=$?
  echo "$out"
  [ "$rc" -eq 0 ] || fail "console-host exit code $rc"
  local positions
  positions=$(awk '$1 == "position" { print $2 }' <<<"$out")
  [ "$(wc -l <<<"$positions")" -ge 3 ] || fail "console-host printed too few positions"
  sort -c -g <<<"$positions" 2>/dev/null || fail "console-host positions went backwards"
  awk -v last="$(tail -n1 <<<"$positions")" 'BEGIN { exit !(last >= 2.0) }' || fail "console-host stopped short of the 3 s clip's end"
  [ "$(tail -n1 <<<"$out")" = end ] || fail "console-host did not end with 'end'"

  # A file that cannot be opened: exit code 1 and the component's reason.
  local err
  rc=0
  err=$(env -u DISPLAY SDL_AUDIODRIVER=dummy timeout 60 "$WORK/console-host/console-host" "$WORK/no such file.mkv" 2>&1) || rc=$?
  echo "$err"
  [ "$rc" -eq 1 ] && grep -q "^cannot open .*no such file.mkv: ." <<<"$err" || fail "console-host on a missing file: exit $rc"
}

part_qt() {
  PKG_CONFIG_PATH=$LIBDIR/pkgconfig build_example qt-widget-host || { fail "qt-widget-host did not build"; return; }
  local clip out rc=0 run=()
  clip=$(media)
  [ -n "${DISPLAY:-}" ] || run=(xvfb-run -a -s "-screen 0 1280x1024x24")
  out=$(QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy timeout 60 "${run[@]}" "$WORK/qt-widget-host/qt-widget-host" \
    --quit-after 2 "$clip") || rc=$?
  echo "$out"
  [ "$rc" -eq 0 ] || fail "qt-widget-host exit code $rc"
  grep -qx "state play" <<<"$out" || fail "qt-widget-host saw no psPlay"
  awk '$1 == "first" && $2 == "position" { found = 1; ok = ($3 >= 0 && $3 < 1) } END { exit !(found && ok) }' <<<"$out" ||
    fail "qt-widget-host's first position is missing or not near the start"
  awk '$1 == "positions" { n = $2 } END { exit !(n >= 10) }' <<<"$out" || fail "qt-widget-host got too few positions"

  # --host-draw: the component makes no window and hands every picture to
  # the example, which paints it through Qt: on Qt's offscreen platform, with
  # no display at all.
  rc=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy timeout 60 \
    "$WORK/qt-widget-host/qt-widget-host" --host-draw --quit-after 2 "$clip") || rc=$?
  echo "$out"
  [ "$rc" -eq 0 ] || fail "qt-widget-host --host-draw exit code $rc"
  grep -qx "state play" <<<"$out" || fail "qt-widget-host --host-draw saw no psPlay"
  # The 320x240 clip at 25 pictures a second, 2 s of it.
  awk '$1 == "frames" { n = $2 } END { exit !(n >= 10) }' <<<"$out" || fail "qt-widget-host --host-draw got too few frames"
  grep -qx "first frame 320x240" <<<"$out" || fail "qt-widget-host --host-draw painted no 320x240 frame"
}

case "${1:-}" in
  tree | header | symbols | console | qt) "part_$1" ;;
  *)
    echo "usage: install_test.sh tree | header | symbols | console | qt" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || exit 1
