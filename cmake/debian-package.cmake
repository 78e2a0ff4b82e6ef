# `cpack -G DEB` in a build configured with TONALITH_PACKAGE_DEB (the package preset: Release,
# prefix /usr): tonalith_<version>-<revision>_<arch>.deb with the tool, the plug-in library in the
# multiarch libdir, the frei0r filter in /usr/lib/frei0r-1, the man page, the completion, the
# looks, and the copyright and changelog Debian asks for. Its dependencies are what
# dpkg-shlibdeps reads from the binaries.
include(GNUInstallDirs)

set(TONALITH_DEB_REVISION 1)
set(TONALITH_DEB_VERSION ${PROJECT_VERSION}-${TONALITH_DEB_REVISION})
set(TONALITH_DEB_MAINTAINER "Tonalith developers <dev@tonalith.example.org>" CACHE STRING
    "The package's Maintainer and the changelog's author (a mail address on a real domain)")
set(TONALITH_DEB_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tonalith)

configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in
    ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
    COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
    COMMENT "Compressing the package's changelog")
add_custom_target(tonalith_deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
    DESTINATION ${TONALITH_DEB_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonalith)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TONALITH_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "colour correction of pictures and video through look-up tables")
# The long description as Debian shows it: lines of at most 80 columns, paragraphs apart.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Tonalith corrects colour through a chain of up to ten stages, each in one"
    "colour model (RGB, YCbCr, CMYK or HSV), turned into look-up tables and applied"
    "with integer table look-ups only, so every frame gets exactly the same"
    "treatment."
    ""
    "This package holds the tonalith command-line tool (pictures, YUV4MPEG2 video,"
    "folders of files, LUT exports and a grading page in the browser), the plug-in"
    "library it loads, a frei0r filter that ffmpeg, MLT and GStreamer find by the"
    "name tonalith, and a few example looks.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TONALITH_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TONALITH_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
