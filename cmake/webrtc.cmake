# WebRTC data channels (libdatachannel), for online play by game code. The
# library is built once from the pinned sources in VARKO_DEPS_DIR by
# cross/linux/webrtc and cached outside the build tree; this finds it, or
# builds without it and says so. The Windows build has it over mbedtls, and
# the page datachannel-wasm, among the libraries their cross builds make.
# Sets VARKO_HAVE_WEBRTC.
option(VARKO_WEBRTC "Build the WebRTC link (libdatachannel, from the pinned sources in VARKO_DEPS_DIR)" ON)
set(VARKO_WEBRTC_PREFIX "" CACHE PATH "A libdatachannel prefix made by cross/linux/webrtc (else found from VARKO_DEPS_DIR)")
# Kept, so that a later run of CMake (one the build starts) finds the same
# library without the variable in its environment.
if(DEFINED ENV{VARKO_DEPS_DIR} AND NOT "$ENV{VARKO_DEPS_DIR}" STREQUAL "")
  set(VARKO_DEPS_DIR "$ENV{VARKO_DEPS_DIR}" CACHE PATH "The folder of the pinned source tarballs" FORCE)
else()
  set(VARKO_DEPS_DIR "" CACHE PATH "The folder of the pinned source tarballs")
endif()

set(VARKO_HAVE_WEBRTC OFF)
set(varko_webrtc_why "")

# The rendezvous client's JSON (nlohmann-json3-dev), for a cross build: the
# headers are the same for every target, but not the rest of /usr/include,
# so a copy of them in the build tree is all the target's compiler sees.
function(varko_cross_json found)
  find_path(VARKO_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VARKO_NLOHMANN_JSON_INCLUDE)
    set(${found} OFF PARENT_SCOPE)
    return()
  endif()
  file(COPY ${VARKO_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/nlohmann-json)
  if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/nlohmann-json)
  endif()
  set(${found} ON PARENT_SCOPE)
endfunction()
if(NOT VARKO_WEBRTC)
  set(varko_webrtc_why "VARKO_WEBRTC is OFF")
elseif(EMSCRIPTEN)
  # The page has no UDP, and so no ENet, but the browser's own peer
  # connection: datachannel-wasm, in the prefix cross/web/build made, gives
  # it the same API. Node, which runs the headless program, has none.
  if(VARKO_WEB_TARGET STREQUAL "node")
    set(varko_webrtc_why "node has no WebRTC")
  else()
    find_library(VARKO_DATACHANNEL_WASM datachannel-wasm)
    find_path(VARKO_DATACHANNEL_WASM_INCLUDE rtc/rtc.hpp)
    find_file(VARKO_DATACHANNEL_WASM_JS share/datachannel-wasm/webrtc.js)
    find_file(VARKO_WEBSOCKET_WASM_JS share/datachannel-wasm/websocket.js)
    varko_cross_json(varko_json_found)
    if(NOT VARKO_DATACHANNEL_WASM OR NOT VARKO_DATACHANNEL_WASM_INCLUDE OR NOT VARKO_DATACHANNEL_WASM_JS
       OR NOT VARKO_WEBSOCKET_WASM_JS)
      set(varko_webrtc_why "no datachannel-wasm in ${CMAKE_FIND_ROOT_PATH}")
    elseif(NOT varko_json_found)
      set(varko_webrtc_why "nlohmann_json (nlohmann-json3-dev) not found")
    else()
      add_library(LibDataChannel::LibDataChannel INTERFACE IMPORTED)
      set_target_properties(LibDataChannel::LibDataChannel PROPERTIES
        INTERFACE_LINK_LIBRARIES "${VARKO_DATACHANNEL_WASM}"
        INTERFACE_INCLUDE_DIRECTORIES "${VARKO_DATACHANNEL_WASM_INCLUDE}"
        INTERFACE_LINK_OPTIONS "SHELL:--js-library ${VARKO_DATACHANNEL_WASM_JS};SHELL:--js-library ${VARKO_WEBSOCKET_WASM_JS}")
      set(VARKO_HAVE_WEBRTC ON)
      message(STATUS "WebRTC link: datachannel-wasm from ${VARKO_DATACHANNEL_WASM}")
    endif()
  endif()
elseif(NOT VARKO_ONLINE)
  set(varko_webrtc_why "VARKO_ONLINE is OFF")
elseif(WIN32)
  # cross/windows/build makes it with the other libraries of the target, over mbedtls.
  find_package(Threads REQUIRED)
  find_package(MbedTLS CONFIG PATHS ${VARKO_WINDOWS_PREFIX} NO_DEFAULT_PATH)
  find_package(LibDataChannel CONFIG PATHS ${VARKO_WINDOWS_PREFIX} NO_DEFAULT_PATH)
  varko_cross_json(varko_json_found)
  if(NOT MbedTLS_FOUND OR NOT LibDataChannel_FOUND)
    set(varko_webrtc_why "no libdatachannel and mbedtls in ${VARKO_WINDOWS_PREFIX}")
  elseif(NOT varko_json_found)
    set(varko_webrtc_why "nlohmann_json (nlohmann-json3-dev) not found")
  else()
    # The name libdatachannel's static package links against, for mbedtls's own.
    if(NOT TARGET MbedTLS::MbedTLS)
      add_library(MbedTLS::MbedTLS INTERFACE IMPORTED)
      set_target_properties(MbedTLS::MbedTLS PROPERTIES INTERFACE_LINK_LIBRARIES MbedTLS::mbedtls)
    endif()
    set(VARKO_HAVE_WEBRTC ON)
    message(STATUS "WebRTC link: libdatachannel ${LibDataChannel_VERSION} over mbedtls ${MbedTLS_VERSION} from ${VARKO_WINDOWS_PREFIX}")
  endif()
else()
  set(varko_webrtc_prefix "${VARKO_WEBRTC_PREFIX}")
  if(varko_webrtc_prefix STREQUAL "" AND NOT VARKO_DEPS_DIR STREQUAL "")
    # Quick once the cache holds it: the key is a few hashes of small files.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/cross/linux/libraries.sh ${CMAKE_CURRENT_SOURCE_DIR}/cross/deps.lock)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "VARKO_DEPS_DIR=${VARKO_DEPS_DIR}"
                            ${CMAKE_CURRENT_SOURCE_DIR}/cross/linux/webrtc
                    OUTPUT_VARIABLE varko_webrtc_prefix ERROR_VARIABLE varko_webrtc_log
                    RESULT_VARIABLE varko_webrtc_status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT varko_webrtc_status EQUAL 0)
      if(varko_webrtc_status EQUAL 2)  # the tarballs are not there
        string(STRIP "${varko_webrtc_log}" varko_webrtc_why)
      else()
        # A pinned library that does not build is a fault, not a choice.
        message(FATAL_ERROR "building libdatachannel failed:\n${varko_webrtc_log}\n"
                            "(configure with -DVARKO_WEBRTC=OFF to build without it)")
      endif()
      set(varko_webrtc_prefix "")
    endif()
  elseif(varko_webrtc_prefix STREQUAL "")
    set(varko_webrtc_why "no VARKO_DEPS_DIR names the pinned sources")
  endif()
  if(NOT varko_webrtc_prefix STREQUAL "")
    find_package(Threads REQUIRED)
    find_package(OpenSSL)
    # A build tree keeps where it found the package: when the prefix changes
    # (its sources or their mends did), look again there.
    if(DEFINED CACHE{LibDataChannel_DIR} AND NOT "${LibDataChannel_DIR}" MATCHES "^${varko_webrtc_prefix}/")
      unset(LibDataChannel_DIR CACHE)
    endif()
    # The library's static package names these without finding them.
    find_package(LibDataChannel CONFIG PATHS ${varko_webrtc_prefix} NO_DEFAULT_PATH)
    # The rendezvous client's messages are JSON.
    find_package(nlohmann_json 3 CONFIG)
    if(NOT OpenSSL_FOUND)
      set(varko_webrtc_why "OpenSSL (libssl-dev) not found")
    elseif(NOT nlohmann_json_FOUND)
      set(varko_webrtc_why "nlohmann_json (nlohmann-json3-dev) not found")
    elseif(NOT LibDataChannel_FOUND)
      set(varko_webrtc_why "no libdatachannel in ${varko_webrtc_prefix}")
    else()
      set(VARKO_HAVE_WEBRTC ON)
      message(STATUS "WebRTC link: libdatachannel ${LibDataChannel_VERSION} from ${varko_webrtc_prefix}")
    endif()
  endif()
endif()
if(NOT VARKO_HAVE_WEBRTC)
  message(STATUS "WebRTC link: not built (${varko_webrtc_why})")
endif()
