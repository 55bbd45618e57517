#!/usr/bin/env bash
# Builds the game's libraries for WebAssembly from Debian's source packages, into a prefix kept in
# a cache outside the repository (keyed by the package versions, the flags and this recipe), so a
# second build, or a fresh clone's, takes seconds. Prints the prefix on its last line.
# Emscripten's own ports would download from the internet: every library here comes from Debian.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
jobs=${WEB_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
cache=${TAMBOLA_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tambola-web}
flags="-O2"
# Raised when a recipe below changes what an already built library would be.
recipe=1

# In build order: each one's dependencies come before it.
packages=(zlib libpng1.6 freetype harfbuzz libsdl2 libsdl2-image libsdl2-ttf libogg libvorbis
  libsdl2-mixer sqlite3 libsodium utf8proc uriparser)
# Without these the page still builds, lacking what needs them (the in-page leaderboard and the
# HTTP client need uriparser, whose source files a mirror may not hold).
optional=" uriparser "

newest_version() {  # the newest source version apt knows of
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V -r | head -1
}
declare -A version
key_text="recipe=$recipe flags=$flags emcc=$(emcc -dumpversion 2>/dev/null)"
for p in "${packages[@]}"; do
  version[$p]=$(newest_version "$p")
  [ -n "${version[$p]}" ] || { echo "build-web: no Debian source package $p (deb-src missing?)" >&2; exit 1; }
  key_text+=" $p=${version[$p]}"
done
key=$(echo "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
mkdir -p "$prefix" "$cache/src" "$cache/work" "$cache/bin"

# Configure checks run test programs under node. Emscripten 3.1.6's output fetches its .wasm with
# fetch() wherever that exists, which a node of 18 or later has and which cannot read a path.
printf '#!/bin/sh\nexec node --no-experimental-fetch "$@"\n' >"$cache/bin/node"
chmod +x "$cache/bin/node"
export EM_NODE_JS=$cache/bin/node

# Fetches and unpacks (with Debian's patches) one source package; a suite that lists a version
# its mirror no longer holds falls back to the next older version apt knows.
fetch() {
  local p=$1 dir=$cache/src/$p
  local got
  got=$(find "$dir" -maxdepth 1 -name "*.dsc" 2>/dev/null | head -1)
  if [ -z "$got" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    local v ok=0
    for v in $(apt-cache showsrc --only-source "$p" | sed -n 's/^Version: //p' | sort -V -r -u); do
      if (cd "$dir" && apt-get source -qq --download-only "$p=$v" >/dev/null 2>&1); then ok=1; break; fi
      rm -f "$dir"/*
    done
    [ "$ok" = 1 ] || { echo "build-web: cannot fetch the source of $p" >&2; exit 1; }
    got=$(find "$dir" -maxdepth 1 -name "*.dsc" | head -1)
  fi
  local tree=$cache/work/$p
  rm -rf "$tree"
  dpkg-source --no-check -x "$got" "$tree" >/dev/null
  echo "$tree"
}

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
export EM_PKG_CONFIG_PATH=$PKG_CONFIG_LIBDIR
export CFLAGS="$flags" CXXFLAGS="$flags"
cm() {  # configure, build and install one CMake project into the prefix
  local src=$1; shift
  emcmake cmake -S "$src" -B "$src/web-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" >"$src/web-configure.log" 2>&1 \
    || { tail -40 "$src/web-configure.log" >&2; return 1; }
  cmake --build "$src/web-build" -j "$jobs" >"$src/web-build.log" 2>&1 \
    || { tail -40 "$src/web-build.log" >&2; return 1; }
  cmake --install "$src/web-build" >/dev/null
}

build_one() {
  local p=$1 src
  src=$(fetch "$p") || return 1
  case $p in
    zlib)
      (cd "$src" && CHOST= emconfigure ./configure --static --prefix="$prefix" >/dev/null &&
        emmake make -j "$jobs" libz.a >/dev/null && emmake make install >/dev/null) ;;
    libpng1.6)
      cm "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_ROOT="$prefix" -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
        -DPNG_HARDWARE_OPTIMIZATIONS=OFF ;;
    freetype)
      # zlib is the prefix's: without it FreeType compiles a copy of its own into itself.
      cm "$src" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_HARFBUZZ=ON \
        -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" \
        -DZLIB_INCLUDE_DIR="$prefix/include" ;;
    harfbuzz)
      cm "$src" -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF \
        -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_TESTS=OFF \
        -DFREETYPE_INCLUDE_DIRS="$prefix/include/freetype2" -DFREETYPE_LIBRARY="$prefix/lib/libfreetype.a" ;;
    libsdl2)
      cm "$src" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_PTHREADS=OFF -DSDL_THREADS=OFF ;;
    libsdl2-image)
      # JPEG (the prerendered backgrounds) through the stb_image the source carries.
      cm "$src" -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_TESTS=OFF \
        -DSDL2IMAGE_DEPS_SHARED=OFF -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_SVG=ON -DSDL2IMAGE_BMP=ON \
        -DSDL2IMAGE_JPG=ON -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF -DSDL2IMAGE_AVIF=OFF \
        -DSDL2IMAGE_JXL=OFF -DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_GIF=OFF -DSDL2IMAGE_LBM=OFF \
        -DSDL2IMAGE_PCX=OFF -DSDL2IMAGE_PNM=OFF -DSDL2IMAGE_QOI=OFF -DSDL2IMAGE_TGA=OFF \
        -DSDL2IMAGE_XCF=OFF -DSDL2IMAGE_XPM=OFF -DSDL2IMAGE_XV=OFF ;;
    libsdl2-ttf)
      cm "$src" -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_HARFBUZZ=ON ;;
    libogg)
      (cd "$src" && emconfigure ./configure --prefix="$prefix" --disable-shared --enable-static \
          >/dev/null && emmake make -j "$jobs" >/dev/null && emmake make install >/dev/null) ;;
    libvorbis)
      (cd "$src" && emconfigure ./configure --prefix="$prefix" --disable-shared --enable-static \
          --with-ogg="$prefix" --disable-oggtest --disable-docs --disable-examples >/dev/null &&
        emmake make -j "$jobs" >/dev/null && emmake make install >/dev/null) ;;
    libsdl2-mixer)
      cm "$src" -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_DEPS_SHARED=OFF \
        -DSDL2MIXER_VORBIS=VORBISFILE -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_FLAC=OFF \
        -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_MP3=OFF -DSDL2MIXER_WAVPACK=OFF \
        -DSDL2MIXER_CMD=OFF -DSDL2MIXER_WAVE=ON -DSDL2MIXER_VORBIS_VORBISFILE_SHARED=OFF ;;
    sqlite3)
      # The amalgamation is generated by native tools (tclsh, a C compiler), then compiled.
      (cd "$src" && mkdir -p native && cd native && ../configure --disable-tcl >/dev/null &&
        make -j "$jobs" sqlite3.c >/dev/null &&
        emcc $flags -DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
          -DSQLITE_ENABLE_FTS5=0 -c sqlite3.c -o sqlite3.o &&
        emar rcs "$prefix/lib/libsqlite3.a" sqlite3.o &&
        cp sqlite3.h sqlite3ext.h "$prefix/include/")
      mkdir -p "$prefix/lib/pkgconfig"
      printf 'prefix=%s\nName: sqlite3\nDescription: SQLite\nVersion: %s\nLibs: -L${prefix}/lib -lsqlite3\nCflags: -I${prefix}/include\n' \
        "$prefix" "${version[$p]}" >"$prefix/lib/pkgconfig/sqlite3.pc" ;;
    libsodium)
      (cd "$src" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
        emconfigure ./configure --prefix="$prefix" --disable-shared --enable-static \
          --without-pthreads --disable-ssp --disable-asm --disable-pie >/dev/null &&
        emmake make -j "$jobs" >/dev/null && emmake make install >/dev/null) ;;
    utf8proc)
      (cd "$src" && emcc $flags -DUTF8PROC_STATIC -c utf8proc.c -o utf8proc.o &&
        emar rcs "$prefix/lib/libutf8proc.a" utf8proc.o && cp utf8proc.h "$prefix/include/")
      printf 'prefix=%s\nName: libutf8proc\nDescription: utf8proc\nVersion: %s\nLibs: -L${prefix}/lib -lutf8proc\nCflags: -I${prefix}/include -DUTF8PROC_STATIC\n' \
        "$prefix" "${version[$p]}" >"$prefix/lib/pkgconfig/libutf8proc.pc" ;;
    uriparser)
      cm "$src" -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TESTS=OFF -DURIPARSER_BUILD_TOOLS=OFF ;;
  esac
}

for p in "${packages[@]}"; do
  stamp=$prefix/.built-$p
  [ -f "$stamp" ] && continue
  start=$(date +%s)
  if ! build_one "$p"; then
    case $optional in *" $p "*) echo "build-web: going on without $p" >&2; continue ;; esac
    echo "build-web: building $p failed" >&2
    exit 1
  fi
  echo "${version[$p]}" >"$stamp"
  echo "build-web: $p ${version[$p]} built in $(( $(date +%s) - start )) s" >&2
done
rm -rf "$cache/work"
echo "$prefix"
