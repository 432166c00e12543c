# What `make install` puts in place, and the Debian package built from the same rules.
include(GNUInstallDirs)

# The package ships the licence as its copyright file, with its changelog, in place of
# LICENSE.
option(DULK_DEBIAN_PACKAGE "Install the Debian package's copyright and changelog" OFF)

# The manual page carries the project version and is installed compressed.
configure_file(${PROJECT_SOURCE_DIR}/data/dulk.1.in ${PROJECT_BINARY_DIR}/dulk.1 @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/dulk.1.gz
  COMMAND sh -c "gzip -9n -c dulk.1 > dulk.1.gz"
  DEPENDS ${PROJECT_BINARY_DIR}/dulk.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  VERBATIM)
add_custom_target(dulk_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/dulk.1.gz)

install(TARGETS dulk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/dulk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/dulk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/dulk.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/dulk.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dulk)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(DULK_DEBIAN_PACKAGE)
  # The changelog's latest entry must be this version.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog latest LIMIT_COUNT 1)
  if(NOT latest MATCHES "^dulk \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with '${latest}', "
                        "not an entry for version ${PROJECT_VERSION}")
  endif()
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/packaging/changelog' > changelog.gz"
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    VERBATIM)
  add_custom_target(dulk_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# `make deb`: CPack's DEB generator over the install rules above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dulk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Dulk developers <dulk@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fuel consumption number converter on a colour text screen")
set(CPACK_PACKAGE_DESCRIPTION
    "Dulk converts fuel consumption figures on an 80x25 colour text screen in a
terminal: litres per 100 km to miles per imperial and US gallon and back,
imperial to US miles per gallon and back, kilometres to miles and back, and a
quantity times a conversion factor read off a table of distance and fluid
measures. It also shows a page of definitions of measures, and plays short
tunes and swept tones through the speaker.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL2 is loaded at run time, only when an audio device is wanted.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libsdl2-2.0-0)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
