# shellcheck shell=bash disable=SC2034
# Shared by ./play and ./test: installs the Debian packages the build needs.
# Sourced, not run.

# Installs those of the named packages that dpkg does not list as installed.
# Runs apt-get as root, through sudo otherwise; never asks a question.
ensure_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "note: no dpkg here; make sure these are installed: $*" >&2
    return 0
  fi
  local missing=() package
  for package in "$@"; do
    if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]]; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0

  local as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "error: missing packages and no sudo to install them: ${missing[*]}" >&2
      return 1
    fi
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# What the game needs to build and run.
BUILD_PACKAGES=(cmake g++ make pkg-config libpng-dev zlib1g-dev libsdl2-dev libxmp-dev)
BUILD_PACKAGES+=(libinih-dev)
# What the tests, benchmarks, sanitizer and fuzz stages need on top.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth clang libclang-rt-14-dev)
# The lobby's test makes network namespaces of its own.
TEST_PACKAGES+=(iproute2)
# The NAT test bed (tests/nat/bed) makes its routers with iptables, and asks coturn for STUN.
TEST_PACKAGES+=(iptables)
# The picture's test draws with OpenGL ES in software (Mesa's llvmpipe) through EGL.
TEST_PACKAGES+=(libegl-mesa0 libgl1-mesa-dri)
BUILD_PACKAGES+=(libenet-dev)
BUILD_PACKAGES+=(libgif-dev)
# libdatachannel (WebRTC, built from the pinned sources: cross/linux/) takes its TLS from OpenSSL.
BUILD_PACKAGES+=(libssl-dev)
# Our mends to the pinned sources (cross/patches/) are applied with patch.
BUILD_PACKAGES+=(patch)
# The rendezvous client reads and writes the service's JSON with it (header only).
BUILD_PACKAGES+=(nlohmann-json3-dev)
# The rendezvous service and its tests: node with Debian's ws, nginx as the
# balancer in front of two instances, coturn for the TURN credentials,
# openssl for an HMAC of its own and a certificate.
TEST_PACKAGES+=(nodejs node-ws nginx coturn openssl)
# What the install and package checks need: validators, man, lintian, dpkg-shlibdeps.
TEST_PACKAGES+=(man-db desktop-file-utils appstream lintian dpkg-dev file)

# What the Windows stage runs its tests with: wine, a display of its own, the zip taken apart.
WINDOWS_TEST_PACKAGES=(wine wine64 xvfb xauth unzip util-linux)

cpu_count() { nproc 2>/dev/null || echo 2; }
# The lint stage: the formatting check.
TEST_PACKAGES+=(clang-format)
TEST_PACKAGES+=(xdotool)  # the window tests type into the window
TEST_PACKAGES+=(x11-utils)  # xprop: the window test reads the icon off the window
# What the browser build and its tests need (cross/web/build, the web stage).
WEB_BUILD_PACKAGES=(cmake make emscripten nodejs xz-utils)
WEB_TEST_PACKAGES=(chromium)
# npm comes with some builds of nodejs (which then conflict with Debian's npm
# package): ask for Debian's only where there is no npm at all.
command -v npm >/dev/null 2>&1 || WEB_TEST_PACKAGES+=(npm)
