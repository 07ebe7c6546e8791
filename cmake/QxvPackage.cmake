# The Debian package (scripts/package): CPack's DEB generator over the same
# install rules as `cmake --install`.

# The changelog's newest entry is this version's, or the package would say two things.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^qxvaultine2 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\", not with version ${PROJECT_VERSION}")
endif()
# Its signature is the package's contact, for the same reason.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_signature REGEX "^ -- " LIMIT_COUNT 1)
string(FIND "${changelog_signature}" " -- ${QXV_CONTACT}  " signed_by_contact)
if(NOT signed_by_contact EQUAL 0)
  message(FATAL_ERROR "packaging/changelog is signed \"${changelog_signature}\", not by ${QXV_CONTACT}")
endif()

# The package's documents: the machine-readable copyright file and the changelog.
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/qxvaultine2)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in copyright @ONLY)
qxv_gzip(changelog_gz ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxvaultine2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QXV_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryption into password-protected .lock containers")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QXV_HOMEPAGE})
# The libraries the programs link come from dpkg-shlibdeps; the SVG plugins
# draw the icon, which nothing links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n, fonts-noto-cjk")
# Folders the system owns are not the package's to list.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/_CPack)
include(CPack)
