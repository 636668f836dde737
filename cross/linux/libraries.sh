# shellcheck shell=bash
# How the native Linux build's own copy of libdatachannel (WebRTC data channels, with libjuice for ICE,
# usrsctp for SCTP and plog for its log) is made from the pinned sources: static, into one prefix.
# OpenSSL is Debian's (libssl-dev). Sourced by cross/linux/webrtc; its contents are part of the cache
# key, so a change here builds it afresh.

# shellcheck disable=SC2034  # read by cross/linux/webrtc
LINUX_WEBRTC_LIBRARIES=(libdatachannel:0.24.5 libjuice:1.7.2 usrsctp:fec583d plog:1.1.11)
LINUX_WEBRTC_PATCHES=("$(cd "$(dirname "${BASH_SOURCE[0]}")/../patches" && pwd)/libdatachannel-dtls-start.patch"
  "$(cd "$(dirname "${BASH_SOURCE[0]}")/../patches" && pwd)/libdatachannel-remote-description-first.patch")

# Builds libdatachannel into PREFIX (a fresh folder); the sources are unpacked in a temporary folder.
linux_build_webrtc() { # PREFIX
  local prefix=$1 work
  work=$(mktemp -d)
  # shellcheck disable=SC2064  # the folder is known now
  trap "rm -rf '$work'" RETURN

  echo "webrtc: libdatachannel 0.24.5 with libjuice 1.7.2, usrsctp fec583d, plog 1.1.11" >&2
  deps_source libdatachannel 0.24.5 "$work/libdatachannel"
  # Its tag leaves the submodules' folders empty: the pinned trees go there.
  rmdir "$work/libdatachannel/deps/libjuice" "$work/libdatachannel/deps/usrsctp" "$work/libdatachannel/deps/plog"
  deps_source libjuice 1.7.2 "$work/libdatachannel/deps/libjuice"
  deps_source usrsctp fec583d "$work/libdatachannel/deps/usrsctp"
  deps_source plog 1.1.11 "$work/libdatachannel/deps/plog"
  # Mends of ours, each saying what it mends (cross/patches/).
  local mend
  for mend in "${LINUX_WEBRTC_PATCHES[@]}"; do
    patch -d "$work/libdatachannel" -p1 --quiet --forward <"$mend" >&2
  done

  # The same library whoever builds it first: the compiler and flags are named here, not taken from
  # the caller (the lint stage's CXX, the package's hardening flags), and -fPIC lets any build link it.
  # The WebSocket client stays: the game talks wss:// to its rendezvous, and the page's
  # datachannel-wasm offers the same rtc::WebSocket over the browser's.
  env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u CC -u CXX \
    cmake -S "$work/libdatachannel" -B "$work/build" -G "Unix Makefiles" -Wno-dev \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DNO_MEDIA=ON -DNO_EXAMPLES=ON -DNO_TESTS=ON -DUSE_NICE=OFF \
    -DUSE_GNUTLS=OFF -DUSE_MBEDTLS=OFF -DPREFER_SYSTEM_LIB=OFF >/dev/null
  cmake --build "$work/build" -j"${LINUX_JOBS:-4}" >/dev/null
  cmake --install "$work/build" >/dev/null

  mkdir -p "$prefix/share/licences"
  cp "$work/libdatachannel/LICENSE" "$prefix/share/licences/libdatachannel.txt"
  cp "$work/libdatachannel/deps/libjuice/LICENSE" "$prefix/share/licences/libjuice.txt"
  cp "$work/libdatachannel/deps/usrsctp/LICENSE.md" "$prefix/share/licences/usrsctp.txt"
  cp "$work/libdatachannel/deps/plog/LICENSE" "$prefix/share/licences/plog.txt"
}
