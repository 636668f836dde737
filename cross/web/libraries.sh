# shellcheck shell=bash
# The libraries of the browser build, made with emcc from the pinned sources
# into one prefix: zlib, libpng, giflib, inih, libxmp, datachannel-wasm, and
# the SDL2 tree that emscripten's own SDL2 port builds from. Sourced by
# cross/web/build.
#
# The prefix is cached by cross/deps.sh outside the build tree, named by a
# hash of what went into it (the pinned tarballs, this recipe, the compiler),
# so a change of any of them builds afresh; two builds at once each fill a
# folder of their own and the first to finish is kept.

# shellcheck source=../deps.sh
source "$(dirname "${BASH_SOURCE[0]}")/../deps.sh"

# A writable copy of Debian's emscripten cache: Debian's is frozen, and the
# SDL2 port and the C++ library with exceptions are built into it.
web_emscripten_setup() {
  local cache version
  cache=$(deps_cache_root)
  version=$(emcc --version | sed -nE '1s/.* ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p')
  # emscripten keeps the SDL2 port it built by the port's name alone: a cache
  # of its own for each pinned SDL2.
  local sdl
  sdl=$(deps_lock_line SDL2 2.0.20 | awk '{ print substr($4, 1, 12) }')
  local dir="$cache/emscripten-$version-sdl2-$sdl"
  mkdir -p "$cache"
  if [[ ! -d $dir/cache ]]; then
    local temporary
    temporary=$(mktemp -d "$cache/.emscripten-XXXXXX")
    cp -a /usr/share/emscripten/cache "$temporary/cache"
    rm -f "$temporary/cache/cache.lock"
    sed -e '/^FROZEN_CACHE/d' -e '/^CACHE *=/d' /usr/share/emscripten/.emscripten >"$temporary/config"
    printf "\nFROZEN_CACHE = False\nCACHE = '%s'\n" "$dir/cache" >>"$temporary/config"
    # Another build may have won the race meanwhile; its copy is as good.
    mv -T "$temporary" "$dir" 2>/dev/null || rm -rf "$temporary"
  fi
  export EM_CONFIG="$dir/config"
  export EM_CACHE="$dir/cache"
  export EMCC_CORES="${EMCC_CORES:-${JOBS:-4}}"
  # Debian's emscripten loads its JS helpers (acorn) from the system's node modules.
  export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
  WEB_EMSCRIPTEN_VERSION=$version
}

web_build_libraries() {
  local prefix=$1 jobs=${JOBS:-4} work
  local cflags="-O2"
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"

  deps_source zlib 1.3.1 "$work/zlib"
  (cd "$work/zlib" && emcc $cflags -DHAVE_UNISTD_H -DHAVE_STDARG_H -c adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c \
    infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c && emar rcs "$prefix/lib/libz.a" ./*.o)
  cp "$work/zlib/zlib.h" "$work/zlib/zconf.h" "$prefix/include/"

  deps_source libpng 1.6.39 "$work/libpng"
  (cd "$work/libpng" && cp scripts/pnglibconf.h.prebuilt pnglibconf.h &&
    emcc $cflags -I"$prefix/include" -c png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c \
      pngrtran.c pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c &&
    emar rcs "$prefix/lib/libpng16.a" ./*.o)
  cp "$work/libpng/png.h" "$work/libpng/pngconf.h" "$work/libpng/pnglibconf.h" "$prefix/include/"
  ln -s libpng16.a "$prefix/lib/libpng.a"

  deps_source giflib 5.2.1 "$work/giflib"
  (cd "$work/giflib" && emcc $cflags -c dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
    openbsd-reallocarray.c quantize.c && emar rcs "$prefix/lib/libgif.a" ./*.o)
  cp "$work/giflib/gif_lib.h" "$prefix/include/"

  deps_source inih r55 "$work/inih"
  (cd "$work/inih" && emcc $cflags -c ini.c && emar rcs "$prefix/lib/libinih.a" ini.o)
  cp "$work/inih/ini.h" "$prefix/include/"
  web_pc inih 55 "-linih" >"$prefix/lib/pkgconfig/inih.pc"

  deps_source libxmp 4.6.3 "$work/libxmp"
  emcmake cmake -S "$work/libxmp" -B "$work/libxmp/build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED=OFF -DBUILD_STATIC=ON -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/libxmp/build" -j"$jobs" >/dev/null
  cmake --install "$work/libxmp/build" >/dev/null
  # The prefix is renamed into place when whole: its .pc files name it relative to themselves.
  web_pc libxmp 4.6.3 "-lxmp" >"$prefix/lib/pkgconfig/libxmp.pc"

  # WebRTC data channels and WebSockets over the browser's own, with the API
  # the native builds have from libdatachannel. It throws, as the game does.
  deps_source datachannel-wasm 0.3.2 "$work/datachannel-wasm"
  (cd "$work/datachannel-wasm/wasm" && em++ $cflags -std=c++17 -fexceptions -Iinclude/rtc -Iinclude -c src/*.cpp &&
    emar rcs "$prefix/lib/libdatachannel-wasm.a" ./*.o)
  cp -r "$work/datachannel-wasm/wasm/include/rtc" "$prefix/include/"
  mkdir -p "$prefix/share/datachannel-wasm" "$prefix/share/licences"
  cp "$work/datachannel-wasm/wasm/js/webrtc.js" "$work/datachannel-wasm/wasm/js/websocket.js" \
    "$prefix/share/datachannel-wasm/"
  cp "$work/datachannel-wasm/LICENSE" "$prefix/share/licences/datachannel-wasm.txt"

  # SDL2 comes from emscripten's port, built from the pinned tree rather than
  # downloaded; CMake finds it through a config of its own.
  deps_source SDL2 2.0.20 "$prefix/sdl2-source"
  mkdir -p "$prefix/lib/cmake/SDL2"
  cat >"$prefix/lib/cmake/SDL2/SDL2Config.cmake" <<'EOF'
# emscripten's SDL2 port: -sUSE_SDL=2 gives both its headers and its library.
if(NOT TARGET SDL2::SDL2)
  add_library(SDL2::SDL2 INTERFACE IMPORTED)
  set_target_properties(SDL2::SDL2 PROPERTIES
    INTERFACE_COMPILE_OPTIONS "-sUSE_SDL=2"
    INTERFACE_LINK_OPTIONS "-sUSE_SDL=2")
endif()
set(SDL2_FOUND TRUE)
EOF
}

# shellcheck disable=SC2016 # ${pcfiledir} and ${prefix} are pkg-config's own
web_pc() {
  printf 'prefix=${pcfiledir}/../..\nName: %s\nDescription: %s\nVersion: %s\nCflags: -I${prefix}/include\nLibs: -L${prefix}/lib %s\n' \
    "$1" "$1" "$2" "$3"
}

# Prints the prefix, building it first when the cache has none.
web_libraries() {
  local key
  local target="web-emscripten-$WEB_EMSCRIPTEN_VERSION"
  key=$(deps_key "$target" SDL2:2.0.20 libxmp:4.6.3 zlib:1.3.1 libpng:1.6.39 giflib:5.2.1 inih:r55 \
    datachannel-wasm:0.3.2 -- "${BASH_SOURCE[0]}")
  deps_cached "$target" "$key" "${BASH_SOURCE[0]}" web_build_libraries
}
