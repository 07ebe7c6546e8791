# What `cmake --install` and the package put on a system beside the programs.
include(GNUInstallDirs)

# Who and where the program is, as the AppStream entry, the copyright file, the
# package and its changelog say it; set here only. The project has no public
# home yet: its domain is one under example.org, which is reserved for
# examples and so names nobody else's site or mail. The AppStream id is that
# domain reversed, and the home page is where docs/screenshots are published.
set(QXV_DOMAIN qxvaultine2.example.org)
string(REPLACE "." ";" domain_parts ${QXV_DOMAIN})
list(REVERSE domain_parts)
list(JOIN domain_parts "." QXV_APP_ID)
set(QXV_HOMEPAGE https://${QXV_DOMAIN})
set(QXV_SCREENSHOTS ${QXV_HOMEPAGE}/screenshots)
set(QXV_DEVELOPER "The QX Vaultine2 maintainers")
set(QXV_CONTACT "${QXV_DEVELOPER} <maintainers@${QXV_DOMAIN}>")
# No licence has been chosen yet: all rights reserved until the maintainers
# choose one, and the copyright file says so.
set(QXV_SPDX_LICENSE LicenseRef-proprietary)
set(QXV_RELEASE_NOTE "The first release for Linux: the desktop program and the qxvtr command, \
reading and writing three container formats: the current and the legacy format of the Windows \
program, which have no MAC, and the modern format, which authenticates every byte.")

# The build target `installable` builds exactly what the install rules take,
# so that a package needs neither the tests nor the benchmarks built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(installable)
function(qxv_installable)
  add_dependencies(installable ${ARGN})
endfunction()

# Compressed without name or time stamp (gzip -9n), as Debian wants manual
# pages and changelogs; `man` reads them so from any prefix.
function(qxv_gzip target source output)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${name}
                     COMMAND gzip -9nf ${folder}/${name}
                     DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  qxv_installable(${target})
endfunction()

# qxv_install_manual(PAGE): a manual page of section 1 beside this CMakeLists.
function(qxv_install_manual page)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  qxv_gzip(manual_${page} ${CMAKE_CURRENT_SOURCE_DIR}/${page} ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
