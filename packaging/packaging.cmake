# What gets installed and how CPack packs it. One version, project()'s,
# reaches every place that shows one: the banner (--version), the man page,
# the package names and the Windows version resource.
#
#   Linux:   cmake --install (any prefix), and quellaro-VERSION-Linux-ARCH.tar.gz
#            and quellaro_VERSION_ARCH.deb from cpack, all with the same files:
#              bin/quellaro
#              share/man/man1/quellaro.1.gz
#              share/doc/quellaro/{README.md,copyright,changelog.gz,examples/}
#   Windows: quellaro-VERSION-win64.zip (from the MinGW build): quellaro.exe,
#            README.txt, LICENSE.txt, HOW-TO-USE.txt (CR LF) and examples\.

set(QUELLARO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

target_compile_definitions(quellaro_core PRIVATE QUELLARO_VERSION="${PROJECT_VERSION}")

# Copies a text file with every line ending in CR LF, as Windows editors want.
function(quellaro_copy_crlf input output)
  file(READ ${input} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  if(EXISTS ${output})
    file(READ ${output} old)
  endif()
  if(NOT "${text}" STREQUAL "${old}")
    file(WRITE ${output} "${text}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

if(WIN32)
  # Four-part numeric version for the resource: 1.0 -> 1,0,0,0.
  set(QUELLARO_VERSION_NUMBERS ${PROJECT_VERSION_MAJOR})
  foreach(part MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      string(APPEND QUELLARO_VERSION_NUMBERS ",0")
    else()
      string(APPEND QUELLARO_VERSION_NUMBERS ",${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  configure_file(${QUELLARO_PACKAGING_DIR}/quellaro.rc.in ${PROJECT_BINARY_DIR}/quellaro.rc @ONLY)
  target_sources(quellaro PRIVATE ${PROJECT_BINARY_DIR}/quellaro.rc)

  quellaro_copy_crlf(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/README.txt)
  quellaro_copy_crlf(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
  configure_file(${QUELLARO_PACKAGING_DIR}/HOW-TO-USE.txt.in ${PROJECT_BINARY_DIR}/HOW-TO-USE.txt
                 @ONLY NEWLINE_STYLE CRLF)

  install(TARGETS quellaro RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
                ${PROJECT_BINARY_DIR}/HOW-TO-USE.txt DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)
else()
  include(GNUInstallDirs)
  set(QUELLARO_MAINTAINER "Quellaro developers <quellaro@example.org>" CACHE STRING
      "Name and address in the Debian package's Maintainer field")
  set(QUELLARO_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quellaro)

  # Man pages and changelogs go gzipped (-n: no name or time inside, so the
  # same source gives the same bytes).
  configure_file(${PROJECT_SOURCE_DIR}/doc/quellaro.1 ${PROJECT_BINARY_DIR}/quellaro.1 @ONLY)
  # Debian wants a changelog in its own format; one entry, dated by the build
  # (or by SOURCE_DATE_EPOCH, for reproducible builds).
  string(TIMESTAMP QUELLARO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${QUELLARO_PACKAGING_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  find_program(QUELLARO_GZIP gzip)
  if(QUELLARO_GZIP)
    foreach(name quellaro.1 changelog)
      execute_process(COMMAND ${QUELLARO_GZIP} -9 -n -c ${name}
                      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                      OUTPUT_FILE ${PROJECT_BINARY_DIR}/${name}.gz
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    set(QUELLARO_MAN_PAGE ${PROJECT_BINARY_DIR}/quellaro.1.gz)
    set(QUELLARO_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
  else()
    set(QUELLARO_MAN_PAGE ${PROJECT_BINARY_DIR}/quellaro.1)
    set(QUELLARO_CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
  endif()

  install(TARGETS quellaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cmake --install --strip, and every package) also drops
  # the compiler's notes, as Debian's own packaging tools do.
  if(CMAKE_STRIP)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quellaro\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()
  install(FILES ${QUELLARO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QUELLARO_CHANGELOG} DESTINATION ${QUELLARO_DOCDIR})
  # Debian looks for the license as doc/<package>/copyright.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${QUELLARO_DOCDIR} RENAME copyright)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${QUELLARO_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME quellaro)
set(CPACK_PACKAGE_VENDOR "Quellaro developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One paragraph, broken into lines as a Debian control file wants them.
set(CPACK_PACKAGE_DESCRIPTION [[
Quellaro reads a Standard MIDI File, takes the notes of one of its tracks,
cuts its time into rows and writes a text module that Vortex Tracker II
loads: at most three notes at once, for the three channels of the AY-3-8910
and YM2149 sound chips, ready to be finished by hand in the tracker.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quellaro-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME quellaro-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quellaro_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUELLARO_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the binary, by dpkg-shlibdeps
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
