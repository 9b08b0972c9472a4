# The installed tree, laid out the same by make install (cmake --install) and by the
# Debian package, and the package's own metadata. Included from the top CMakeLists.

find_program(ZEL_GZIP gzip REQUIRED)

# The maintainer named in the package and its changelog. Set it for a build of
# one's own: cmake -S . -B build -DZEL_PACKAGE_MAINTAINER="Name <mail@example.com>".
set(ZEL_PACKAGE_MAINTAINER "RPTREBUT maintainers <rptrebut@example.org>" CACHE STRING
  "Maintainer of the Debian package: \"Name <address>\"")

# The changelog is the package's history and its clock: the date of its latest
# entry is the time stamp of every file in the package, unless SOURCE_DATE_EPOCH
# says otherwise, so the same sources make the same package.
file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog.in ZEL_CHANGELOG)
if(NOT ZEL_CHANGELOG MATCHES "^rptrebut \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog.in: the first line names no version")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog.in: the latest entry is for ${CMAKE_MATCH_1}, the project is "
    "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
string(REGEX MATCH "\n -- [^\n]*  ([^\n]+)" ZEL_CHANGELOG_TRAILER "${ZEL_CHANGELOG}")
execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s OUTPUT_VARIABLE ZEL_CHANGELOG_EPOCH
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT ZEL_CHANGELOG_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog.in: the latest entry's date \"${CMAKE_MATCH_1}\" cannot be read")
endif()
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)

# Debian's documentation and manual pages are compressed, with neither name nor
# time in the header (gzip -n), so that they too come out the same every time.
set(ZEL_COMPRESSED)
function(zel_gzip source target)
  add_custom_command(OUTPUT ${target} DEPENDS ${source}
    COMMAND ${ZEL_GZIP} -9nc ${source} > ${target} VERBATIM)
  set(ZEL_COMPRESSED ${ZEL_COMPRESSED} ${target} PARENT_SCOPE)
endfunction()

# The manual pages carry the version.
set(ZEL_MAN_PAGES RPTREBUT ZELPRINT zelutil rptrebut)
foreach(page IN LISTS ZEL_MAN_PAGES)
  configure_file(man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  zel_gzip(${CMAKE_BINARY_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
zel_gzip(${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/packaging/README.md.gz)
zel_gzip(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(zel_compressed_docs ALL DEPENDS ${ZEL_COMPRESSED})

install(TARGETS zelutil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS RPTREBUT RUNTIME DESTINATION ${ZEL_HELPER_INSTALL_DIR})
set(ZEL_INSTALLED_PROGRAMS ${CMAKE_INSTALL_BINDIR}/zelutil ${ZEL_HELPER_INSTALL_DIR}/RPTREBUT)
if(TARGET ZELPRINT)
  install(TARGETS ZELPRINT RUNTIME DESTINATION ${ZEL_HELPER_INSTALL_DIR})
  list(APPEND ZEL_INSTALLED_PROGRAMS ${ZEL_HELPER_INSTALL_DIR}/ZELPRINT)
endif()
# A stripped program keeps the compilers' names in .comment; Debian's own
# packaging removes it, and so does a stripped installation here.
if(CMAKE_OBJCOPY)
  foreach(program IN LISTS ZEL_INSTALLED_PROGRAMS)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endforeach()
endif()
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/rptrebut DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY runtime/ DESTINATION ${ZEL_RUNTIME_INSTALL_DIR})
foreach(page IN LISTS ZEL_MAN_PAGES)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.md.gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME rptrebut)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rptrebut)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receipts report of the property-administration suite, for Linux terminals")
# Lines of the long description as dpkg shows them: at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "\
The receipts report module RPTREBUT of a property-administration suite,
ported to Linux terminals. On a form the operator gives two issue dates and a
range of property codes; the module lists the receipts issued in that time
for those properties, with their amounts collected and pending, as pages on
the screen, a PDF or text file, or a printer queue.
.
The package holds the launcher rptrebut, which starts the module on an
installation without the suite's menu, and the data file utility zelutil
(sample installations, loads and unloads, backups, the report without the
form, data on a PostgreSQL server). The module and its print program ZELPRINT
are internal programs in /usr/lib/rptrebut.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link are found by dpkg-shlibdeps; the font of the PDF
# pages, the pager of the screen view, the terminal descriptions beyond the few of
# the base system (PuTTY's among them) and lp for printer queues are added by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "less, ncurses-term")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
set(CPACK_STRIP_FILES ON)
# cpack reads this when it starts (make package, the package test): the time
# stamp of the package's files, when the environment gives none.
set(CPACK_ZEL_SOURCE_DATE_EPOCH ${ZEL_CHANGELOG_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack_project_config.cmake)
include(CPack)
