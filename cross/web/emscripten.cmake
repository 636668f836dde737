# The emscripten builds (cross/web/build): VARKO_WEB_TARGET "node" is the
# headless program run by node on the real file system, "page" the game in a
# browser page. The generators in tools/ always run under node, during the
# build, on the real file system.
set(VARKO_WEB_TARGET "page" CACHE STRING "What the emscripten build makes: page or node")

# The quit path and the error trap are exceptions.
set(VARKO_WEB_COMMON_LINK -fexceptions -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1)
# Under node the program is compiled as it starts, from the file beside it:
# node 18 and later have a fetch of their own, which the asynchronous start
# would hand the file's path to as if it were an address.
set(VARKO_WEB_NODE_LINK ${VARKO_WEB_COMMON_LINK} -sNODERAWFS=1 -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0)
foreach(tool varko_datagen varko_icon_gen)
  if(TARGET ${tool})
    target_link_options(${tool} PRIVATE ${VARKO_WEB_NODE_LINK})
  endif()
endforeach()

if(VARKO_WEB_TARGET STREQUAL "node")
  target_link_options(varko PRIVATE ${VARKO_WEB_NODE_LINK})
else()
  set(VARKO_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})
  # The game's loops wait inside elapse, deep in the logic: ASYNCIFY lets them
  # give the browser its turn there, with no change to the game's code.
  target_link_options(varko PRIVATE ${VARKO_WEB_COMMON_LINK} -sENVIRONMENT=web -sASYNCIFY=1
    -sASYNCIFY_STACK_SIZE=65536 -sFORCE_FILESYSTEM=1 -sMINIFY_HTML=0
    "SHELL:--preload-file ${CMAKE_BINARY_DIR}/DATA@/DATA"
    "SHELL:--pre-js ${VARKO_WEB_DIR}/kept_files.js"
    "SHELL:--pre-js ${VARKO_WEB_DIR}/pre.js"
    "-sEXPORTED_RUNTIME_METHODS=['FS']")
  set_property(TARGET varko APPEND PROPERTY LINK_DEPENDS ${VARKO_WEB_DIR}/kept_files.js ${VARKO_WEB_DIR}/pre.js)
  add_dependencies(varko varko_data)
endif()
