#!/usr/bin/env bash
# Cross-builds the sound libraries that brevalt's --convert option needs on
# Windows (x86_64, MinGW-w64 with the posix thread model) from Debian's source
# packages, into a prefix with include/, lib/, bin/ (the DLLs) and licenses/.
#
#   .ci/windows-deps.sh [PREFIX]
#
# PREFIX defaults to $BREVALT_WIN_DEPS, else ~/.cache/brevalt-win-deps. The
# prefix is the only thing written on standard output (its last line); the
# progress goes to standard error.
#
# What is built:
#   libsndfile-1.dll   LGPL, with Ogg Vorbis, FLAC, Opus and MP3 support;
#                      libogg, libvorbis, FLAC and Opus (BSD-style licences)
#                      are linked into it statically
#   libmpg123-0.dll    LGPL, MP3 decoding for libsndfile
#   libmp3lame-0.dll   LGPL, MP3 encoding for libsndfile
#   libsoxr.dll        LGPL, resampling (without OpenMP)
# The DLLs need nothing but Windows' own DLLs and each other: libgcc (and
# winpthread, should anything need it) are linked in statically.
#
# The sources come from the Debian release this machine runs: the script makes
# a private apt configuration with a deb-src entry for each of the machine's own
# deb entries, so the system's apt configuration is left as it is. A stamp in
# the prefix holds a key made of this script, the source package versions and
# the compiler version: when it matches, nothing is built. The stamp is written
# last, so an interrupted build is done again. A lock on the prefix
# (.brevalt-win-deps.lock in it, taken with flock) lets one run at a time
# check and fill it: a second run, from another checkout say, waits for the
# first and never empties the prefix while the first fills it.
#
# Needs: g++-mingw-w64-x86-64-posix cmake make dpkg-dev util-linux (flock), and
# the network to Debian's archive.
set -euo pipefail

packages=(libogg libvorbis flac opus mpg123 lame libsndfile libsoxr)
host=x86_64-w64-mingw32
jobs=2
script=$(readlink -f "${BASH_SOURCE[0]}")

prefix=${1:-${BREVALT_WIN_DEPS:-$HOME/.cache/brevalt-win-deps}}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd -P)
stamp=$prefix/.brevalt-win-deps.stamp

say() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

for tool in "$host-gcc-posix" "$host-g++-posix" "$host-objdump" "$host-strip" \
    cmake make apt-get dpkg-source sha256sum flock; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

# The prefix is the script's own: it is emptied before a build. A folder that
# holds other things (besides the lock below) is not taken.
marker=$prefix/.brevalt-win-deps
lock=$prefix/.brevalt-win-deps.lock
if [[ ! -f $marker && -n $(find "$prefix" -mindepth 1 -maxdepth 1 ! -name "${lock##*/}" -print -quit) ]]; then
  die "$prefix is not empty and was not made by this script; give an empty or new folder"
fi

# One run at a time per prefix: builds in other checkouts on this machine
# share the cache. The lock is held until the script ends, so a second run
# waits while the first fills the prefix, then finds the stamp that the first
# wrote (or builds anew for a key of its own); it never empties a prefix that
# another run is filling. The lock file itself is never removed: a run that
# waits on it holds it open.
exec 9>>"$lock"
if ! flock -n 9; then
  say "waiting for another run of this script that builds into $prefix"
  flock 9
  say "the other run has ended"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brevalt-win-deps.XXXXXX")
lgpl_pid=
# On a failure, what still runs in the background finishes (into the work
# folder) before the work folder goes.
trap 'if [[ -n $lgpl_pid ]]; then wait "$lgpl_pid" || true; fi; rm -rf "$work"' EXIT
log=$work/setup.log
: >"$log"

# Runs a command with its output in the current log; on failure shows the end
# of that log and stops.
q() {
  local rc=0
  "$@" >>"$log" 2>&1 || rc=$?
  if ((rc != 0)); then
    say "error: '$*' failed with exit code $rc; the end of its log:"
    tail -n 40 "$log" >&2
    exit "$rc"
  fi
}

# ---------------------------------------------------------------------------
# Private apt configuration: deb-src entries made from the machine's deb ones.

apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
  -o "Acquire::Languages=none"
)

# Writes the deb-src entries for the deb entries whose first suite starts with
# the given release name (every deb entry when the name is empty).
derive_deb_src() {
  local release=$1 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    # One-line form: deb [options] URI suite component...
    awk -v r="$release" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if (r == "" || $(i + 1) ~ ("^" r "([-/]|$)")) { $1 = "deb-src"; print }
      }' "$f"
  done >"$apt_dir/sources.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    # deb822 form: paragraphs of fields; "Types: deb" gets a twin with deb-src.
    awk -v r="$release" '
      function flush() {
        if (n && types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no" &&
            (r == "" || suites ~ ("(^|[ \t])" r "([-/ \t]|$)"))) {
          print "Types: deb-src"
          for (k = 1; k <= n; k++) print lines[k]
          print ""
        }
        n = 0; types = ""; enabled = ""; suites = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[^ \t]/ {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        val = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", val)
        if (key == "types") { types = val; next }
        if (key == "enabled") enabled = val
        if (key == "suites") suites = val
      }
      { lines[++n] = $0 }
      END { flush() }' "$f"
  done >"$apt_dir/sources.list.d/deb-src.sources"
}

release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
derive_deb_src "$release"
if [[ ! -s $apt_dir/sources.list && ! -s $apt_dir/sources.list.d/deb-src.sources ]]; then
  derive_deb_src ""
fi
[[ -s $apt_dir/sources.list || -s $apt_dir/sources.list.d/deb-src.sources ]] ||
  die "no deb entries found in /etc/apt/sources.list or /etc/apt/sources.list.d"

say "reading the source package lists"
q apt-get "${apt_opts[@]}" -q update

# The .dsc file of each package, named with its version.
declare -A dsc
for p in "${packages[@]}"; do
  dsc[$p]=$(apt-get "${apt_opts[@]}" source --print-uris "$p" 2>>"$log" |
    awk '$1 ~ /^'\''/ && $2 ~ /\.dsc$/ { print $2; exit }')
  [[ -n ${dsc[$p]} ]] || die "no source package $p (see 'apt-get source --print-uris $p')"
done

key=$(
  {
    sha256sum <"$script"
    for p in "${packages[@]}"; do echo "${dsc[$p]}"; done
    "$host-gcc-posix" --version | head -n 1
  } | sha256sum | cut -d' ' -f1
)
if [[ -f $stamp && $(cat "$stamp") == "$key" ]]; then
  printf '%s\n' "$prefix"
  exit 0
fi

: >"$marker"

start=$SECONDS
rm -f "$stamp"
for d in bin include lib licenses share doc; do rm -rf "${prefix:?}/$d"; done
mkdir -p "$prefix/bin" "$prefix/include" "$prefix/lib" "$prefix/licenses"

# ---------------------------------------------------------------------------
# Sources. apt-get source can fail on a missing upstream signature (.asc) that
# the .dsc lists (mpg123 in bookworm) after the rest has arrived, so each
# download is checked against the .dsc's SHA-256 sums here, a missing .asc
# allowed, and unpacked (with Debian's patches) by dpkg-source.

src=$work/src
mkdir -p "$src"
declare -A dir
for p in "${packages[@]}"; do
  log=$work/$p.log
  say "fetching ${dsc[$p]%.dsc}"
  (cd "$src" && apt-get "${apt_opts[@]}" -q source --download-only "$p") >>"$log" 2>&1 || true
  [[ -f $src/${dsc[$p]} ]] || { tail -n 20 "$log" >&2; die "could not download ${dsc[$p]}"; }
  while read -r sum size name; do
    if [[ ! -f $src/$name ]]; then
      [[ $name == *.asc ]] || { tail -n 20 "$log" >&2; die "could not download $name"; }
      continue
    fi
    [[ $(sha256sum <"$src/$name" | cut -d' ' -f1) == "$sum" ]] || die "$name: wrong SHA-256 sum"
    [[ $(stat -c %s "$src/$name") == "$size" ]] || die "$name: wrong size"
  done < <(awk '/^Checksums-Sha256:/ { on = 1; next } on && /^ / { print $1, $2, $3; next } { on = 0 }' \
    "$src/${dsc[$p]}")
  version=${dsc[$p]#"${p}_"}
  version=${version%.dsc}
  dir[$p]=$src/$p-${version%-*}
  q dpkg-source --no-check -x "$src/${dsc[$p]}" "${dir[$p]}"
done

# ---------------------------------------------------------------------------
# Toolchain.

cc="$host-gcc-posix"
cxx="$host-g++-posix"
# Should libgcc or anything else ask for -lpthread, take the static
# winpthread: a directory searched first that has only the archive.
mkdir -p "$work/static"
ln -s "$("$cc" -print-file-name=libwinpthread.a)" "$work/static/libpthread.a"
ln -s "$("$cc" -print-file-name=libwinpthread.a)" "$work/static/libwinpthread.a"
link_flags="-static-libgcc -L$work/static"
# Source file names (in assertion messages) without the temporary folder, so
# that the same sources give the same DLLs.
cflags="-O2 -ffile-prefix-map=$work/="

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $(command -v "$cc"))
set(CMAKE_CXX_COMPILER $(command -v "$cxx"))
set(CMAKE_RC_COMPILER $(command -v "$host-windres"))
set(CMAKE_AR $(command -v "$host-ar"))
set(CMAKE_RANLIB $(command -v "$host-ranlib"))
set(CMAKE_STRIP $(command -v "$host-strip"))
set(CMAKE_FIND_ROOT_PATH "$prefix" /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "$link_flags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "$link_flags")
EOF

# Only the prefix's pkg-config files, never the build machine's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=

cmake_build() {  # package, then its CMake options
  local p=$1
  shift
  q cmake -S "${dir[$p]}" -B "$work/build-$p" -G "Unix Makefiles" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$cflags ${extra_cflags:-}" \
    "$@"
  q cmake --build "$work/build-$p" -j"$jobs"
  q cmake --install "$work/build-$p"
}

autotools_build() {  # package, then its configure options
  local p=$1
  shift
  mkdir -p "$work/build-$p"
  (cd "$work/build-$p" && q "${dir[$p]}/configure" --host="$host" --prefix="$prefix" \
    --enable-shared --disable-static --disable-dependency-tracking \
    CC="$cc -static-libgcc" CFLAGS="$cflags" LDFLAGS="-L$work/static" "$@")
}

begin() {
  local version=${dsc[$1]#"$1"_}
  log=$work/$1.log
  say "building $1 ${version%.dsc}"
}

# Two chains side by side, so that one's configure steps (which use one core)
# overlap the other's compiling: the Xiph libraries (each needs the ones
# before it), and the LGPL libraries that need nothing. libsndfile needs both.

xiph_libraries() {
  begin libogg
  cmake_build libogg -DBUILD_SHARED_LIBS=OFF -DINSTALL_DOCS=OFF

  begin libvorbis
  cmake_build libvorbis -DBUILD_SHARED_LIBS=OFF

  begin flac
  cmake_build flac -DBUILD_SHARED_LIBS=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
    -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF

  begin opus
  # The 1.3.1 tarball lacks a file that CMakeLists.txt includes; all it does
  # is choose a default build type, which is given here anyway.
  [[ -f ${dir[opus]}/opus_buildtype.cmake ]] || : >"${dir[opus]}/opus_buildtype.cmake"
  cmake_build opus -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DOPUS_BUILD_PROGRAMS=OFF \
    -DOPUS_STACK_PROTECTOR=OFF
}

lgpl_libraries() {
  begin mpg123
  # Only libmpg123: no libout123, libsyn123 or programs.
  autotools_build mpg123 --with-cpu=x86-64 --enable-network=no --enable-modules=no
  (
    cd "$work/build-mpg123"
    q make -j"$jobs" src/libmpg123/libmpg123.la
    q make install-libLTLIBRARIES lib_LTLIBRARIES=src/libmpg123/libmpg123.la
    q make install-nodist_includeHEADERS nodist_include_HEADERS=src/libmpg123/mpg123.h
    q make install-includeHEADERS include_HEADERS=src/libmpg123/fmt123.h
    q make install-pkgconfigDATA pkgconfig_DATA=libmpg123.pc
  )

  begin lame
  # lame_init_old is in the export list but not in the library, which a
  # Windows DLL link does not forgive.
  sed -i '/^lame_init_old$/d' "${dir[lame]}/include/libmp3lame.sym"
  autotools_build lame --disable-frontend --disable-gtktest --disable-analyzer-hooks
  (
    cd "$work/build-lame"
    q make -j"$jobs" -C mpglib
    q make -j"$jobs" -C libmp3lame
    q make -C libmp3lame install
    q make -C include install
  )

  begin libsoxr
  cmake_build libsoxr -DBUILD_SHARED_LIBS=ON -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF \
    -DBUILD_EXAMPLES=OFF -DWITH_LSR_BINDINGS=OFF
}

lgpl_libraries &
lgpl_pid=$!
xiph_libraries
wait "$lgpl_pid" || exit 1
lgpl_pid=

begin libsndfile
# The DLL's export list is made by a Python script from its table of
# functions; this stand-in reads that table, so no Python is needed.
cat >"$work/symbols-file" <<'EOF'
#!/bin/sh
case "$1" in *create_symbols_file.py) [ "$2" = win32 ] || exit 1 ;; *) exit 1 ;; esac
printf '; Auto-generated from %s\n\nEXPORTS\n\n' "${1##*/}"
sed -n 's/^[[:space:]]*([[:space:]]*"\([A-Za-z0-9_]*\)",[[:space:]]*\([0-9]*\)[[:space:]]*).*$/\1 @\2/p' "$1"
EOF
chmod +x "$work/symbols-file"
# FLAC is linked in statically: its headers must not ask for dllimport.
extra_cflags=-DFLAC__NO_DLL cmake_build libsndfile -DBUILD_SHARED_LIBS=ON \
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF \
  -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
  -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DENABLE_EXPERIMENTAL=OFF \
  -DENABLE_COMPATIBLE_LIBSNDFILE_NAME=ON -DPYTHON_EXECUTABLE="$work/symbols-file"
for feature in HAVE_EXTERNAL_XIPH_LIBS HAVE_MPEG; do
  grep -q "^#define $feature 1" "$work/build-libsndfile/src/config.h" ||
    die "libsndfile was configured without $feature (see its CMake output)"
done
[[ $(grep -c '@' "$work/build-libsndfile/src/sndfile.def") -ge 40 ]] ||
  die "libsndfile's export list is incomplete"

# ---------------------------------------------------------------------------
# Tidy up, strip, check what the DLLs need.

log=$work/finish.log
# Documents (libsoxr puts its own in doc/) and the headers of FLAC's C++
# library, which is not built.
rm -rf "$prefix/share" "$prefix/doc" "$prefix/include/FLAC++"
find "$prefix/lib" -name '*.la' -delete
shopt -s nullglob
dlls=("$prefix"/bin/*.dll)
((${#dlls[@]} == 4)) || die "expected 4 DLLs in $prefix/bin, found: ${dlls[*]##*/}"
q "$host-strip" --strip-unneeded "${dlls[@]}"

system_dlls='kernel32|msvcrt|user32|advapi32|shell32|ws2_32|shlwapi|ole32|oleaut32|gdi32|winmm|bcrypt|api-ms-win-[a-z0-9-]+'
own_dlls=$(printf '%s|' "${dlls[@]##*/}" | sed 's/\./\\./g; s/|$//')
for dll in "${dlls[@]}"; do
  bad=$("$host-objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE "^(($system_dlls)\\.dll|$own_dlls)\$" || true)
  [[ -z $bad ]] || die "${dll##*/} needs DLLs that Windows does not have: $bad"
done

# ---------------------------------------------------------------------------
# Licence texts of everything in the DLLs: each package's own files and
# Debian's copyright file (which also lists the code each one bundles), and
# the MinGW-w64 runtime that every DLL links in.

declare -A licence_files=(
  [libogg]="COPYING AUTHORS" [libvorbis]="COPYING AUTHORS" [flac]="COPYING.Xiph AUTHORS"
  [opus]="COPYING AUTHORS" [mpg123]="COPYING AUTHORS" [lame]="COPYING LICENSE"
  [libsndfile]="COPYING AUTHORS" [libsoxr]="LICENCE COPYING.LGPL AUTHORS"
)
for p in "${packages[@]}"; do
  mkdir -p "$prefix/licenses/$p"
  for f in ${licence_files[$p]}; do
    [[ -f ${dir[$p]}/$f ]] || die "$p has no $f"
    cp "${dir[$p]}/$f" "$prefix/licenses/$p/"
  done
  cp "${dir[$p]}/debian/copyright" "$prefix/licenses/$p/debian-copyright"
done
# libsndfile's ALAC code is under the Apache License 2.0, whose text Debian's
# copyright file only refers to.
if [[ -f /usr/share/common-licenses/Apache-2.0 ]]; then
  cp /usr/share/common-licenses/Apache-2.0 "$prefix/licenses/libsndfile/LICENSE.Apache-2.0"
fi
mkdir -p "$prefix/licenses/mingw-w64-runtime"
runtime_copyright=/usr/share/doc/mingw-w64-x86-64-dev/copyright
[[ -f $runtime_copyright ]] || runtime_copyright=/usr/share/doc/mingw-w64-common/copyright
cp "$runtime_copyright" "$prefix/licenses/mingw-w64-runtime/copyright"

printf '%s\n' "$key" >"$stamp"
say "built in $((SECONDS - start)) s: ${dlls[*]##*/}"
printf '%s\n' "$prefix"
