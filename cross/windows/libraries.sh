# shellcheck shell=bash
# How the libraries of the Windows build are made from their pinned sources: static, for
# x86_64-w64-mingw32, installed into one prefix. Sourced by cross/windows/build; its contents are part
# of the cache key, so a change here builds them afresh.

# shellcheck disable=SC2034  # read by cross/windows/build
WINDOWS_LIBRARIES=(SDL2:2.26.5 libxmp:4.6.3 zlib:1.3.1 libpng:1.6.39 giflib:5.2.1 inih:r55 enet:1.3.17
  mbedtls:3.6.6 libdatachannel:0.24.5 libjuice:1.7.2 usrsctp:fec583d plog:1.1.11)
MINGW=x86_64-w64-mingw32
# Our mends to libdatachannel, the Linux build's too (cross/patches/).
WINDOWS_WEBRTC_PATCHES=("$(cd "$(dirname "${BASH_SOURCE[0]}")/../patches" && pwd)/libdatachannel-dtls-start.patch"
  "$(cd "$(dirname "${BASH_SOURCE[0]}")/../patches" && pwd)/libdatachannel-remote-description-first.patch")

# A pkg-config file that holds wherever the prefix is moved: the cache renames it when whole.
windows_pc_file() { # PREFIX NAME VERSION LIBS [CFLAGS]
  mkdir -p "$1/lib/pkgconfig"
  cat >"$1/lib/pkgconfig/$2.pc" <<PC
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $2
Description: $2 for $MINGW, static
Version: $3
Libs: -L\${libdir} $4
Cflags: -I\${includedir} ${5:-}
PC
}

# Compiles the named C files of SOURCE into PREFIX/lib/libNAME.a.
windows_c_library() { # PREFIX SOURCE NAME CFLAGS FILE...
  local prefix=$1 source=$2 name=$3 cflags=$4 objects=() file
  shift 4
  mkdir -p "$source/obj" "$prefix/lib"
  for file in "$@"; do
    # shellcheck disable=SC2086  # the flags are words
    "$MINGW-gcc-posix" -O2 $cflags -c "$source/$file" -o "$source/obj/${file%.c}.o"
    objects+=("$source/obj/${file%.c}.o")
  done
  "$MINGW-gcc-ar-posix" rcs "$prefix/lib/lib$name.a" "${objects[@]}"
}

# The library's licence, which goes with the program that has it built in.
windows_licence() { # PREFIX NAME FILE
  mkdir -p "$1/share/licences"
  cp "$3" "$1/share/licences/$2.txt"
}

windows_cmake() { # SOURCE BUILD PREFIX ARGS...
  local source=$1 build=$2 prefix=$3
  shift 3
  cmake -S "$source" -B "$build" -G "Unix Makefiles" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" -DVARKO_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$build" -j"$WINDOWS_JOBS" >/dev/null
  cmake --install "$build" >/dev/null
}

# Builds every library into PREFIX (a fresh folder); the sources are unpacked in a temporary folder.
windows_build_libraries() { # PREFIX
  local prefix=$1 work
  work=$(mktemp -d)
  # shellcheck disable=SC2064  # the folder is known now
  trap "rm -rf '$work'" RETURN

  echo "windows: zlib" >&2
  deps_source zlib 1.3.1 "$work/zlib"
  windows_cmake "$work/zlib" "$work/zlib-build" "$prefix"
  # Only the static library: with the import library beside it, the program would need zlib1.dll.
  rm -f "$prefix"/lib/libzlib.dll.a "$prefix"/bin/libzlib.dll
  mv "$prefix/lib/libzlibstatic.a" "$prefix/lib/libz.a"
  windows_pc_file "$prefix" zlib 1.3.1 "-lz"
  windows_licence "$prefix" zlib "$work/zlib/LICENSE"

  echo "windows: libpng" >&2
  deps_source libpng 1.6.39 "$work/libpng"
  windows_cmake "$work/libpng" "$work/libpng-build" "$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  rm -rf "${prefix:?}/bin" "$prefix/lib/libpng" "$prefix"/lib/pkgconfig/libpng*.pc
  windows_pc_file "$prefix" libpng 1.6.39 "-lpng16 -lz"
  windows_licence "$prefix" libpng "$work/libpng/LICENSE"

  echo "windows: giflib" >&2
  deps_source giflib 5.2.1 "$work/giflib"
  windows_c_library "$prefix" "$work/giflib" gif "" dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c \
    gif_hash.c openbsd-reallocarray.c quantize.c
  mkdir -p "$prefix/include"
  cp "$work/giflib/gif_lib.h" "$prefix/include/"
  windows_licence "$prefix" giflib "$work/giflib/COPYING"

  echo "windows: inih" >&2
  deps_source inih r55 "$work/inih"
  windows_c_library "$prefix" "$work/inih" inih "" ini.c
  cp "$work/inih/ini.h" "$prefix/include/"
  windows_pc_file "$prefix" inih r55 "-linih"
  windows_licence "$prefix" inih "$work/inih/LICENSE.txt"

  echo "windows: ENet" >&2
  deps_source enet 1.3.17 "$work/enet"
  windows_c_library "$prefix" "$work/enet" enet "-I$work/enet/include" callbacks.c compress.c host.c list.c \
    packet.c peer.c protocol.c win32.c
  cp -r "$work/enet/include/enet" "$prefix/include/"
  windows_pc_file "$prefix" libenet 1.3.17 "-lenet -lws2_32 -lwinmm"
  windows_licence "$prefix" enet "$work/enet/LICENSE"

  echo "windows: libxmp" >&2
  deps_source libxmp 4.6.3 "$work/libxmp"
  windows_cmake "$work/libxmp" "$work/libxmp-build" "$prefix" -DBUILD_STATIC=ON -DBUILD_SHARED=OFF
  rm -rf "$prefix/lib/cmake/libxmp"
  windows_pc_file "$prefix" libxmp 4.6.3 "-lxmp" "-DLIBXMP_STATIC"
  windows_licence "$prefix" libxmp "$work/libxmp/docs/COPYING"

  echo "windows: SDL2" >&2
  deps_source SDL2 2.26.5 "$work/SDL2"
  windows_cmake "$work/SDL2" "$work/SDL2-build" "$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
  rm -f "$prefix/bin/sdl2-config" "$prefix/lib/pkgconfig/sdl2.pc"
  windows_licence "$prefix" SDL2 "$work/SDL2/LICENSE.txt"

  windows_build_webrtc "$prefix" "$work"
}

# WebRTC data channels for online play by game code: libdatachannel with libjuice, usrsctp and plog, as
# the Linux build has them, over mbedtls (the Windows build has no OpenSSL).
windows_build_webrtc() { # PREFIX WORK
  local prefix=$1 work=$2

  echo "windows: mbedtls" >&2
  deps_source mbedtls 3.6.6 "$work/mbedtls"
  # Its test framework is a submodule the tag leaves out, and its CMake wants the folder's list file
  # even with the tests off. Python would only check the configuration with that framework's scripts.
  mkdir -p "$work/mbedtls/framework"
  echo "# The test framework is not built here." >"$work/mbedtls/framework/CMakeLists.txt"
  # libdatachannel asks the DTLS handshake for SRTP's extension even without media.
  sed -i 's|^//#define MBEDTLS_SSL_DTLS_SRTP$|#define MBEDTLS_SSL_DTLS_SRTP|' "$work/mbedtls/include/mbedtls/mbedtls_config.h"
  grep -qx '#define MBEDTLS_SSL_DTLS_SRTP' "$work/mbedtls/include/mbedtls/mbedtls_config.h"
  windows_cmake "$work/mbedtls" "$work/mbedtls-build" "$prefix" -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
    -DGEN_FILES=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
  # Its .pc files name the build's prefix, which the cache renames.
  rm -rf "$prefix/lib/pkgconfig"/mbed*.pc
  windows_licence "$prefix" mbedtls "$work/mbedtls/LICENSE"

  echo "windows: libdatachannel 0.24.5 with libjuice 1.7.2, usrsctp fec583d, plog 1.1.11" >&2
  deps_source libdatachannel 0.24.5 "$work/libdatachannel"
  # Its tag leaves the submodules' folders empty: the pinned trees go there.
  rmdir "$work/libdatachannel/deps/libjuice" "$work/libdatachannel/deps/usrsctp" "$work/libdatachannel/deps/plog"
  deps_source libjuice 1.7.2 "$work/libdatachannel/deps/libjuice"
  deps_source usrsctp fec583d "$work/libdatachannel/deps/usrsctp"
  deps_source plog 1.1.11 "$work/libdatachannel/deps/plog"
  local mend
  for mend in "${WINDOWS_WEBRTC_PATCHES[@]}"; do
    patch -d "$work/libdatachannel" -p1 --quiet --forward <"$mend" >&2
  done
  # The WebSocket client stays: the game talks wss:// to its rendezvous.
  windows_cmake "$work/libdatachannel" "$work/libdatachannel-build" "$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DNO_MEDIA=ON -DNO_EXAMPLES=ON -DNO_TESTS=ON -DUSE_NICE=OFF -DUSE_GNUTLS=OFF \
    -DUSE_MBEDTLS=ON -DPREFER_SYSTEM_LIB=OFF -DMbedTLS_INCLUDE_DIR="$prefix/include" \
    -DMbedTLS_LIBRARY="$prefix/lib/libmbedtls.a" -DMbedCrypto_LIBRARY="$prefix/lib/libmbedcrypto.a" \
    -DMbedX509_LIBRARY="$prefix/lib/libmbedx509.a"
  windows_licence "$prefix" libdatachannel "$work/libdatachannel/LICENSE"
  windows_licence "$prefix" libjuice "$work/libdatachannel/deps/libjuice/LICENSE"
  windows_licence "$prefix" usrsctp "$work/libdatachannel/deps/usrsctp/LICENSE.md"
  windows_licence "$prefix" plog "$work/libdatachannel/deps/plog/LICENSE"
}
