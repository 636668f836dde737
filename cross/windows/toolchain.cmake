# Cross-compiling VARKO II for 64-bit Windows with Debian's mingw-w64.
# The -posix compilers: the game uses std::thread, which the -win32 ones lack.
# VARKO_WINDOWS_PREFIX names the folder of the libraries built for the target (cross/windows/build).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARKO_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VARKO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARKO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VARKO_MINGW}-windres)
set(CMAKE_AR ${VARKO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VARKO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Passed on to try_compile projects, which see the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARKO_WINDOWS_PREFIX)
if(NOT VARKO_WINDOWS_PREFIX AND DEFINED ENV{VARKO_WINDOWS_PREFIX})
  set(VARKO_WINDOWS_PREFIX $ENV{VARKO_WINDOWS_PREFIX})
endif()

# Only the libraries built from the pinned sources, not Debian's mingw-w64 zlib.
set(CMAKE_FIND_ROOT_PATH ${VARKO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the zip then needs no DLL beside the program.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config sees only the target's libraries, never the build machine's.
if(VARKO_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${VARKO_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The C and C++ runtimes and winpthread go into the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

