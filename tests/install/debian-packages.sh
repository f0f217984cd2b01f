#!/usr/bin/env bash
# Makes the Debian packages as a packager does (a build of their own under the prefix /usr, then
# cpack), checks what each holds and needs, unpacks them into a scratch root (dpkg -x, no root
# needed) and starts KaleonBuilder from there headless until it writes its snapshot.
#
# debian-packages.sh <source dir> <build dir> <package build dir> <C++ compiler> [<compiler launcher>]
#
# The package build dir is kept between runs, so that a run rebuilds only what changed. The build
# dir is the tree under test, whose prefix is not /usr: cpack must refuse it with its line.
set -euo pipefail
source=$1 build=$2 tree=$3 cxx=$4 launcher=${5:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/kaleon-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
step() { echo "== $*"; }

step "cpack refuses a build whose prefix is not /usr"
if (cd "$build" && cpack -G DEB -B "$work/refused") >"$work/refused.log" 2>&1; then
  fail "cpack packaged a build under $(grep -m1 CMAKE_INSTALL_PREFIX: "$build/CMakeCache.txt")"
fi
grep -q "Kaleon's Debian packages install under /usr" "$work/refused.log" || { cat "$work/refused.log"; fail "no line says why"; }
[ -z "$(find "$work/refused" -name '*.deb' 2>/dev/null)" ] || fail "a package was written all the same"

step "a build under /usr in $tree, and its packages"
args=(-G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DKALEON_BENCHMARKS=OFF "-DCMAKE_CXX_COMPILER=$cxx")
[ -n "$launcher" ] && args+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
cmake -S "$source" -B "$tree" "${args[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$tree" --target KaleonBuilder kaleon-render kaleon-archive-dump kaleon_modules >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; exit 1; }
rm -f "$tree"/*.deb
(cd "$tree" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
libdir=usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")  # usr/lib/<multiarch> on Debian
repository=$(sed -n 's/^KALEON_INSTALL_REPOSITORY:PATH=//p' "$tree/CMakeCache.txt")
arch=$(dpkg --print-architecture)
declare -A deb
for name in libkaleon0 libkaleon-dev kaleon-builder; do
  deb[$name]=$tree/${name}_${version}_$arch.deb
  [ -f "${deb[$name]}" ] || { ls "$tree"/*.deb; fail "no package ${name}_${version}_$arch.deb"; exit 1; }
  dpkg-deb -c "${deb[$name]}" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/$name.files"
done

# Whether package $1 holds the path $2 (holds: 1, lacks: 0).
holds() { grep -qxF "$2" "$work/$1.files"; }
expect() {  # package, 1 or 0, path...
  local package=$1 wanted=$2
  shift 2
  for path in "$@"; do
    if holds "$package" "$path"; then [ "$wanted" = 1 ] || fail "$package holds $path"
    else [ "$wanted" = 0 ] || fail "$package lacks $path"; fi
  done
}

step "each package holds its own part"
expect libkaleon0 1 "/$libdir/libKaleon.so.$version" "/$libdir/libKaleon.so.${version%%.*}"
expect libkaleon0 0 "/$libdir/libKaleon.so" /usr/include/kaleon/Kaleon.h /usr/bin/KaleonBuilder
expect libkaleon-dev 1 "/$libdir/libKaleon.so" /usr/include/kaleon/Kaleon.h /usr/include/kaleon/Module.h \
  "/$libdir/cmake/Kaleon/KaleonConfig.cmake" "/$libdir/cmake/Kaleon/KaleonTargets.cmake" \
  "/$libdir/cmake/Kaleon/KaleonModule.cmake" "/$libdir/pkgconfig/kaleon.pc" /usr/bin/kaleon-new-module
expect libkaleon-dev 0 "/$libdir/libKaleon.so.$version" /usr/bin/KaleonBuilder
expect kaleon-builder 1 /usr/bin/KaleonBuilder /usr/bin/kaleon-render /usr/bin/kaleon-archive-dump \
  "$repository/Horizon/Horizon.dylib" "$repository/Caption/Caption.dylib" "$repository/Horizon/Sample2/U.jpg"
expect kaleon-builder 0 "/$libdir/libKaleon.so.$version" /usr/include/kaleon/Kaleon.h "$repository/Skewed/Skewed.dylib"
for name in "${!deb[@]}"; do
  grep -q '^/usr/local/' "$work/$name.files" && fail "$name puts files into /usr/local"
done
case "$repository" in /usr/local/*) fail "the repository $repository lies under /usr/local" ;; esac

step "the library where the dynamic loader looks, with its trigger and shlibs"
# The loader's directories: its built-in ones and those of ld.so.conf, as ldconfig reads them
# (compared as real paths: /lib may be a link to /usr/lib).
searched=$(ldconfig -v -N 2>/dev/null | grep -v $'^\t' | sed 's/:.*//' | xargs -r realpath -q || true)
if ! grep -qxF "$(realpath -m "/$libdir")" <<<"$searched"; then
  fail "/$libdir is not a directory the dynamic loader searches"
fi
dpkg-deb -e "${deb[libkaleon0]}" "$work/control"
[ "$(cat "$work/control/triggers" 2>/dev/null)" = "activate-noawait ldconfig" ] ||
  fail "libkaleon0 has no ldconfig trigger"
grep -qxF "libKaleon ${version%%.*} libkaleon0 (= $version)" "$work/control/shlibs" ||
  fail "libkaleon0's shlibs: $(cat "$work/control/shlibs" 2>/dev/null)"

step "each package depends on what it needs, and on no -dev package but the headers' own"
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
for name in libkaleon0 kaleon-builder; do
  echo "$name: $(depends "$name")"
  grep -q -- '-dev' <<<"$(depends "$name")" && fail "$name depends on a -dev package"
done
echo "libkaleon-dev: $(depends libkaleon-dev)"
for need in "libkaleon0 (= $version)" libgl-dev libglu1-mesa-dev; do
  grep -qF "$need" <<<"$(depends libkaleon-dev)" || fail "libkaleon-dev does not depend on $need"
done
grep -qF "libkaleon0 (= $version)" <<<"$(depends kaleon-builder)" || fail "kaleon-builder does not depend on libkaleon0 (= $version)"
grep -qF "libpng16" <<<"$(depends libkaleon0)" || fail "libkaleon0 lacks the libraries it links (shlibdeps)"
grep -qF "libgl1-mesa-dri" <<<"$(depends libkaleon0)" || fail "libkaleon0 does not bring Mesa's drivers"

step "unpacked into a scratch root, KaleonBuilder starts and writes its snapshot"
root=$work/root
for name in "${!deb[@]}"; do dpkg -x "${deb[$name]}" "$root"; done
objdump -p "$root/usr/bin/KaleonBuilder" | grep -qE 'R(UN)?PATH' && fail "KaleonBuilder has a run path"
# The builder's default repository is the packaged one (kaleon-render says which it uses).
env -u KALEON_REPOSITORY LD_LIBRARY_PATH="$root/$libdir" "$root/usr/bin/kaleon-render" --help >"$work/help" 2>&1 || true
grep -qF "(here $repository/)" "$work/help" || { cat "$work/help"; fail "the library's default repository is not $repository/"; }
# Standing in for what the loader and the repository would be after `apt install`: the root's
# library directory, and the root's repository.
status=0
env -u DISPLAY KALEON_DISPLAY=headless KALEON_SNAPSHOT="$work/builder.png" LD_LIBRARY_PATH="$root/$libdir" \
  KALEON_REPOSITORY="$root$repository/" HOME="$work" "$root/usr/bin/KaleonBuilder" >"$work/builder.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/builder.log"; fail "KaleonBuilder ended with status $status"; }
grep -qxF "KaleonBuilder: snapshot written to $work/builder.png" "$work/builder.log" || { cat "$work/builder.log"; fail "no snapshot line"; }
grep -E "cannot|refused|ERROR" "$work/builder.log" && fail "KaleonBuilder reported a failure (above)"
# A PNG of 1000 x 700: its signature and the width and height of its header.
header=$(od -An -tx1 -N24 "$work/builder.png" 2>/dev/null | tr -d ' \n')
[ "$header" = "89504e470d0a1a0a0000000d49484452000003e8000002bc" ] || fail "the snapshot is no 1000 x 700 PNG ($header)"

[ "$failures" -eq 0 ] && echo "all package checks passed"
exit $((failures > 0))
