#!/usr/bin/env bash
# Installs this build into a temporary directory (DESTDIR, so the repository's absolute path stays
# inside it too), then works as a user of the installed Kaleon would, outside the source tree:
#  - tools/new-module writes modules of each kind; each is configured with find_package(Kaleon)
#    against the installed package, built, and its own test run;
#  - a program compiled with pkg-config's flags loads the construct module with LoadObject, on the
#    installed libKaleon, and `cmake --install` of the module puts it into the repository;
#  - the same module built against a copy of the installed headers whose Construct has one
#    variable more is refused with its line when loaded through the installed library.
#
# install-and-build-module.sh <build dir> <source dir> <prefix> <libdir> <includedir> <bindir>
#                             <repository> <version> <C++ compiler> [<compiler launcher>]
set -euo pipefail
build=$1 source=$2 prefix=$3 libdir=$4 includedir=$5 bindir=$6 repository=$7 version=$8 cxx=$9
launcher=${10:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/kaleon-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
root=$stage$prefix
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
step() { echo "== $*"; }

step "install into $stage"
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log"

step "the installed files"
for f in "$libdir/libKaleon.so.$version" "$libdir/libKaleon.so" "$includedir/kaleon/Kaleon.h" \
  "$includedir/kaleon/runtime/Runtime.h" "$includedir/kaleon/scene/Construct.h" \
  "$includedir/kaleon/Module.h" "$bindir/KaleonBuilder" "$bindir/kaleon-archive-dump" \
  "$bindir/kaleon-render" "$bindir/kaleon-new-module" "$libdir/cmake/Kaleon/KaleonConfig.cmake" \
  "$libdir/cmake/Kaleon/KaleonModule.cmake" "$libdir/pkgconfig/kaleon.pc"; do
  [ -e "$root/$f" ] || fail "$prefix/$f is not installed"
done
for f in Horizon/Horizon.dylib Caption/Caption.dylib Horizon/Sample2/U.jpg Horizon/Sample2/E.jpg; do
  [ -e "$stage$repository/$f" ] || fail "$repository/$f is not installed"
done
# The test's own modules are never installed.
[ -e "$stage$repository/Skewed" ] && fail "a test module was installed into the repository"
soname=$(objdump -p "$root/$libdir/libKaleon.so.$version" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libKaleon.so.${version%%.*}" ] || fail "libKaleon's SONAME is \"$soname\""
# Nothing installed may lean on the build or source tree: no run path into them, no text naming them.
for f in "$root/$bindir/KaleonBuilder" "$root/$libdir/libKaleon.so.$version" "$stage$repository/Caption/Caption.dylib"; do
  if objdump -p "$f" | grep -E "R(UN)?PATH" | grep -qF -e "$build" -e "$source"; then
    fail "$f has a run path into the build tree"
  fi
done
if grep -rlF -e "$build" -e "$source" "$root/$libdir/cmake" "$root/$libdir/pkgconfig" "$root/$includedir"; then
  fail "installed text files name the build or source tree (above)"
fi

export LD_LIBRARY_PATH="$root/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# No build type: no optimisation and no debug information, the quickest to compile. A compiler
# launcher (ccache) sees the temporary directory as relative paths, so that runs share its cache.
cmake_args=(-G Ninja "-DCMAKE_CXX_COMPILER=$cxx")
if [ -n "$launcher" ]; then
  cmake_args+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
  export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
fi

# Configures the module folder $1 against the prefix $2 into $3 and builds it (the targets $4...,
# all by default).
build_module() {
  local folder=$1 against=$2 into=$3
  shift 3
  cmake -S "$folder" -B "$into" "${cmake_args[@]}" "-DCMAKE_PREFIX_PATH=$against" >"$into.log" 2>&1 &&
    cmake --build "$into" ${1:+--target "$@"} >>"$into.log" 2>&1
}

for kind in Constructs Behaviors Environments Abstractions; do
  name=Made$kind
  step "new-module $kind $name, built against the installed package, its own test"
  "$source/tools/new-module" "$kind" "$name" "$work" >/dev/null
  if ! build_module "$work/$name" "$root" "$work/$name/build"; then
    cat "$work/$name/build.log"
    fail "the $kind module $name does not build against the installed Kaleon"
    continue
  fi
  ctest --test-dir "$work/$name/build" --output-on-failure >"$work/$name.ctest.log" 2>&1 ||
    { cat "$work/$name.ctest.log"; fail "the $kind module's own test fails"; }
done

step "new-module refuses what it cannot make, and writes nothing"
while IFS='|' read -r kind name why; do
  if "$source/tools/new-module" "$kind" "$name" "$work" >/dev/null 2>"$work/refusal"; then
    fail "new-module $kind $name made a module ($why)"
  elif ! [ -s "$work/refusal" ]; then
    fail "new-module $kind $name was refused without a line ($why)"
  fi
done <<'CASES'
Widgets|Gauge|an unknown kind
Constructs|9Lives|a name that is no class name
Constructs|Gauge/../../x|a name that is a path
Constructs|MadeConstructs|a folder that exists
CASES
if [ -e "$work/Gauge" ] || [ -e "$work/9Lives" ]; then fail "a refused module left a folder"; fi
[ -e "$work/MadeConstructs/build/Repository/MadeConstructs/MadeConstructs.dylib" ] ||
  fail "refusing an existing folder touched it"

step "a program compiled with pkg-config's flags loads the construct module"
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage"
flags=$(pkg-config --cflags --libs kaleon)
$cxx "$source/tests/install/LoadModule.cpp" $flags -o "$work/load-module"
out=$("$work/load-module" "$work/MadeConstructs/build/Repository/" MadeConstructs/MadeConstructs.dylib MadeConstructs) ||
  fail "the program did not load the module: $out"
echo "$out"
grep -qxF "load-module: libKaleon $root/$libdir/libKaleon.so.${version%%.*}" <<<"$out" ||
  fail "the program did not run on the installed libKaleon"
grep -qxF "load-module: MadeConstructs/MadeConstructs.dylib loaded, class MadeConstructs of Construct" <<<"$out" ||
  fail "the module's class is not a Construct"

step "cmake --install of the module puts it into the repository"
DESTDIR=$stage cmake --install "$work/MadeConstructs/build" >/dev/null
[ -e "$stage$repository/MadeConstructs/MadeConstructs.dylib" ] ||
  fail "the module was not installed into $repository/MadeConstructs/"

step "the same module built against another Construct layout is refused by the installed library"
skewed=$work/skewed
cp -a "$root" "$skewed"
sed -i "s/int32_t organizationAccess;/int32_t organizationAccess; double layoutSkew;/" "$skewed/$includedir/kaleon/scene/Construct.h"
grep -q layoutSkew "$skewed/$includedir/kaleon/scene/Construct.h" || fail "the Construct header was not skewed"
if build_module "$work/MadeConstructs" "$skewed" "$work/skewed-build" MadeConstructs; then
  out=$("$work/load-module" "$work/skewed-build/Repository/" MadeConstructs/MadeConstructs.dylib MadeConstructs) &&
    fail "the skewed module loaded: $out"
  echo "$out"
  grep -q "ERROR module MadeConstructs (.*) was built against another layout of the library's class Construct; not loaded" <<<"$out" ||
    fail "no layout line for the skewed module"
else
  cat "$work/skewed-build.log"
  fail "the skewed module does not build"
fi

[ "$failures" -eq 0 ] && echo "all install checks passed"
exit $((failures > 0))
