# shellcheck shell=bash
# The libraries of the browser build, made with emcc from the pinned sources
# into one prefix: zlib, libpng, giflib, inih, libxmp, and the SDL2 tree that
# emscripten's own SDL2 port builds from. Sourced by cross/web/build.
#
# Everything lands in a cache outside the build tree, in a folder named by a
# hash of what went into it (the tarballs' hashes, this recipe, the compiler),
# so a change of any of them builds afresh and two builds at once never write
# into one folder: each builds in a temporary folder of its own and the first
# to finish moves it into place.

web_cache_root() {
  echo "${VARKO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/varko}"
}

# A writable copy of Debian's emscripten cache: Debian's is frozen, and the
# SDL2 port and the C++ library with exceptions are built into it.
web_emscripten_setup() {
  local cache version config
  cache=$(web_cache_root)
  version=$(emcc --version | head -n 1 | sed -E 's/.* ([0-9]+\.[0-9]+\.[0-9]+).*/\1/')
  local dir="$cache/emscripten-$version"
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
  export EMCC_LOCAL_PORTS
  # Debian's emscripten loads its JS helpers from the system's node modules,
  # and node 20 needs its own fetch kept out of emcc's output.
  export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
  WEB_EMSCRIPTEN_VERSION=$version
}

# One pinned tarball, checked against cross/deps.lock, unpacked into $2.
web_unpack() {
  local name=$1 version=$2 into=$3 tarball sha upstream
  read -r tarball sha upstream < <(awk -v n="$name" -v v="$version" '$1 == n && $2 == v { print $3, $4, $5 }' "$root/cross/deps.lock")
  [[ -n $tarball ]] || { echo "cross/deps.lock names no $name $version" >&2; return 1; }
  local file
  if [[ -n ${VARKO_DEPS_DIR:-} && -f $VARKO_DEPS_DIR/$tarball ]]; then
    file="$VARKO_DEPS_DIR/$tarball"
  else
    file="$(web_cache_root)/downloads/$tarball"
    if [[ ! -f $file ]]; then
      mkdir -p "$(dirname "$file")"
      local part
      part=$(mktemp "$file.XXXXXX")
      curl -fsSL "$upstream" -o "$part"
      mv "$part" "$file"
    fi
  fi
  if [[ $(sha256sum "$file" | cut -d' ' -f1) != "$sha" ]]; then
    echo "$file: not the tarball cross/deps.lock pins (SHA-256 differs)" >&2
    return 1
  fi
  mkdir -p "$into"
  tar -xf "$file" -C "$into" --strip-components=1
}

# The hash that names the prefix: every tarball's pin, this file, the compiler.
web_libraries_key() {
  {
    grep -E '^(SDL2 +2\.0\.20|libxmp|zlib|libpng|giflib|inih) ' "$root/cross/deps.lock"
    cat "${BASH_SOURCE[0]}"
    echo "$WEB_EMSCRIPTEN_VERSION"
  } | sha256sum | cut -c1-16
}

web_build_libraries() {
  local prefix=$1 work=$2 jobs=${JOBS:-4}
  local cflags="-O2"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"

  web_unpack zlib 1.3.1 "$work/zlib"
  (cd "$work/zlib" && emcc $cflags -DHAVE_UNISTD_H -DHAVE_STDARG_H -c adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c \
    infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c && emar rcs "$prefix/lib/libz.a" ./*.o)
  cp "$work/zlib/zlib.h" "$work/zlib/zconf.h" "$prefix/include/"

  web_unpack libpng 1.6.39 "$work/libpng"
  (cd "$work/libpng" && cp scripts/pnglibconf.h.prebuilt pnglibconf.h &&
    emcc $cflags -I"$prefix/include" -c png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c \
      pngrtran.c pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c &&
    emar rcs "$prefix/lib/libpng16.a" ./*.o)
  cp "$work/libpng/png.h" "$work/libpng/pngconf.h" "$work/libpng/pnglibconf.h" "$prefix/include/"
  ln -s libpng16.a "$prefix/lib/libpng.a"

  web_unpack giflib 5.2.1 "$work/giflib"
  (cd "$work/giflib" && emcc $cflags -c dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
    openbsd-reallocarray.c quantize.c && emar rcs "$prefix/lib/libgif.a" ./*.o)
  cp "$work/giflib/gif_lib.h" "$prefix/include/"

  web_unpack inih r55 "$work/inih"
  (cd "$work/inih" && emcc $cflags -c ini.c && emar rcs "$prefix/lib/libinih.a" ini.o)
  cp "$work/inih/ini.h" "$prefix/include/"
  web_pc inih 55 "-linih" >"$prefix/lib/pkgconfig/inih.pc"

  web_unpack libxmp 4.6.3 "$work/libxmp"
  emcmake cmake -S "$work/libxmp" -B "$work/libxmp/build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED=OFF -DBUILD_STATIC=ON -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/libxmp/build" -j"$jobs" >/dev/null
  cmake --install "$work/libxmp/build" >/dev/null
  [[ -f $prefix/lib/pkgconfig/libxmp.pc ]] || web_pc libxmp 4.6.3 "-lxmp" >"$prefix/lib/pkgconfig/libxmp.pc"

  # SDL2 comes from emscripten's port, built from the pinned tree rather than
  # downloaded; CMake finds it through a config of its own.
  web_unpack SDL2 2.0.20 "$prefix/sdl2-source"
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

web_pc() {
  printf 'prefix=%s\nName: %s\nDescription: %s\nVersion: %s\nCflags: -I${prefix}/include\nLibs: -L${prefix}/lib %s\n' \
    "$prefix" "$1" "$1" "$2" "$3"
}

# Prints the prefix, building it first when the cache has none.
web_libraries() {
  local cache key prefix
  cache=$(web_cache_root)
  key=$(web_libraries_key)
  prefix="$cache/web-libraries-$key"
  if [[ ! -f $prefix/.complete ]]; then
    local temporary
    temporary=$(mktemp -d "$cache/.web-libraries-XXXXXX")
    # The prefix's own paths are written into its pkg-config and CMake files,
    # so it is built where it will stay and claimed by a lock while it is.
    exec {lock}>"$cache/.web-libraries-$key.lock"
    flock "$lock"
    if [[ ! -f $prefix/.complete ]]; then
      rm -rf "$prefix"
      echo "Building the browser's libraries into $prefix" >&2
      web_build_libraries "$prefix" "$temporary" >&2
      touch "$prefix/.complete"
    fi
    exec {lock}>&-
    rm -rf "$temporary"
  fi
  echo "$prefix"
}
