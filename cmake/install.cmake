# Installing the game as players and packagers expect: `cmake --install`
# (GNUInstallDirs, DESTDIR honoured) and `cpack -G DEB`.
#
#   bin/varko                                 the program
#   share/varko/DATA/RESOURCE.005, .006       its data files
#   share/applications/<id>.desktop           the menu entry
#   share/icons/hicolor/<n>x<n>/apps/<id>.png, scalable/apps/<id>.svg
#   share/metainfo/<id>.metainfo.xml          AppStream metadata
#   share/man/man6/varko.6.gz                 the manual page
#   share/doc/varko/copyright, changelog.gz
include(GNUInstallDirs)

# The program knows it is installed when it finds share/varko this way from
# its own folder; in the build tree there is no such folder.
file(RELATIVE_PATH VARKO_SHARE_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/varko")
target_compile_definitions(varko PRIVATE VARKO_SHARE_FROM_BIN="${VARKO_SHARE_FROM_BIN}")

# The window's class is the menu entry's id, so that the desktop shows the
# game's icon for its window.
if(TARGET varko_window)
  target_compile_definitions(varko_window PRIVATE VARKO_APP_ID="${VARKO_APP_ID}")
endif()

set(VARKO_DIST ${CMAKE_CURRENT_SOURCE_DIR}/dist)
set(VARKO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/varko)

# Manual pages and changelogs go compressed, without a time stamp, so that
# two builds give the same bytes.
set(VARKO_GZIPPED ${CMAKE_BINARY_DIR}/dist/varko.6.gz ${CMAKE_BINARY_DIR}/dist/changelog.gz)
add_custom_command(
  OUTPUT ${VARKO_GZIPPED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
  COMMAND sh -c "gzip -9n -c '${VARKO_DIST}/varko.6' >'${CMAKE_BINARY_DIR}/dist/varko.6.gz'"
  COMMAND sh -c "gzip -9n -c '${VARKO_DIST}/debian/changelog' >'${CMAKE_BINARY_DIR}/dist/changelog.gz'"
  DEPENDS ${VARKO_DIST}/varko.6 ${VARKO_DIST}/debian/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(varko_dist ALL DEPENDS ${VARKO_GZIPPED})

# The screenshots the metadata names, taken by the game's own headless run of
# dist/screenshots.txt: the title, the menu and a battle, 320 by 200 each.
# A release publishes build/screenshots/ where the metadata's URLs point.
if(NOT CMAKE_CROSSCOMPILING)
  set(VARKO_SCREENSHOTS ${CMAKE_BINARY_DIR}/screenshots/title.png ${CMAKE_BINARY_DIR}/screenshots/menu.png
                        ${CMAKE_BINARY_DIR}/screenshots/battle.png)
  add_custom_command(
    OUTPUT ${VARKO_SCREENSHOTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/screenshots
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/screenshots $<TARGET_FILE:varko> --headless --script
            ${VARKO_DIST}/screenshots.txt --data ${CMAKE_BINARY_DIR}/DATA
    DEPENDS varko ${CMAKE_BINARY_DIR}/DATA/RESOURCE.005 ${CMAKE_BINARY_DIR}/DATA/RESOURCE.006
            ${VARKO_DIST}/screenshots.txt
    COMMENT "Taking the metadata's screenshots"
    VERBATIM)
  add_custom_target(varko_screenshots ALL DEPENDS ${VARKO_SCREENSHOTS})
endif()

install(TARGETS varko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/DATA/RESOURCE.005 ${CMAKE_BINARY_DIR}/DATA/RESOURCE.006
        DESTINATION ${CMAKE_INSTALL_DATADIR}/varko/DATA)
install(FILES ${VARKO_DIST}/${VARKO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VARKO_DIST}/${VARKO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_BINARY_DIR}/dist/varko.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${VARKO_DIST}/debian/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz DESTINATION ${VARKO_DOC_DIR})

# The Debian package. Its Depends come from dpkg-shlibdeps, so they name the
# libraries the program really links (SDL2, libxmp, libpng...).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varko)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The VARKO II developers <varko@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-dimensional aerial dogfight for one or two players")
# CPack puts the summary in front of this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Planes drawn as small vector outlines fly over a star field on a 320 by 200
pixel, 256-colour screen. Fight computer pilots stage after stage, or a second
pilot at the same keyboard. A faithful port of a DOS game, with its own music
and sound effects.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Folders and files as Debian lays them out: root's, 0755 and 0644.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
include(CPack)
