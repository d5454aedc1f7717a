# `cmake --install` (under CMAKE_INSTALL_PREFIX, /usr/local unless given) and
# `cpack -G DEB` (under /usr): the door, its manual page, and the README with
# the sample files of a node directory, the package's changelog, copyright
# and lintian overrides. Included once the vantrell target exists.
include(GNUInstallDirs)

# Who answers for the package: its Maintainer field and changelog entry.
set(VANTRELL_MAINTAINER "Vantrell Door maintainers <vantrell@example.org>"
    CACHE STRING "The Debian package's maintainer, \"Name <address>\"")

# The manual page and changelog gzipped as Debian installs them: -n keeps
# the name and time out, so the same sources give the same bytes.
set(VANTRELL_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${VANTRELL_CHANGELOG} @ONLY)
set(gzipped)
foreach(pair "man/vantrell.1|${PROJECT_SOURCE_DIR}/man/vantrell.1" "changelog|${VANTRELL_CHANGELOG}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  set(output ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  get_filename_component(directory ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND gzip -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND gzipped ${output})
endforeach()
add_custom_target(vantrell_gzipped ALL DEPENDS ${gzipped})
# Building the door alone (`--target vantrell`, as run-local.sh does) also
# builds what the install puts beside it, so `cmake --install` after it finds
# every file.
add_dependencies(vantrell vantrell-web vantrell_gzipped)

install(TARGETS vantrell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found by the door from its own directory: ../libexec/vantrell/vantrell-web.
install(TARGETS vantrell-web RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantrell)
install(FILES ${PROJECT_BINARY_DIR}/packaging/man/vantrell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vantrell)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/examples/van20.cfg
              ${PROJECT_SOURCE_DIR}/examples/DOOR.SYS
              ${PROJECT_SOURCE_DIR}/examples/vantrell.txt
              ${PROJECT_SOURCE_DIR}/examples/vantrell.ports
              ${PROJECT_SOURCE_DIR}/examples/ansi-announcement.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/socat-node.sh DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What the installed README links to, at the same places beside it as in the
# source tree.
install(FILES ${PROJECT_SOURCE_DIR}/docs/console-protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/images/ansi-caller.svg ${PROJECT_SOURCE_DIR}/docs/images/ansi-sysop.svg
              ${PROJECT_SOURCE_DIR}/docs/images/web-page.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/images)
# The same launcher for vantrell@.service, out of the documentation, which a
# system may leave uninstalled.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/socat-node.sh DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantrell)
# The systemd units and the files for /etc, made at install time for the
# prefix being installed to (cpack's is /usr).
install(CODE "set(VANTRELL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(VANTRELL_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
set(VANTRELL_BIN \"${CMAKE_INSTALL_BINDIR}\")
set(VANTRELL_LIBEXEC \"${CMAKE_INSTALL_LIBEXECDIR}/vantrell\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/install-system-files.cmake)

set(CPACK_PACKAGE_NAME vantrell)
set(CPACK_PACKAGE_VENDOR "Q&Z Software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin-board door for WILDCAT! boards: the sysop's announcement for callers")
set(CPACK_PACKAGE_CONTACT "${VANTRELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTRELL_MAINTAINER}")
# The extended description; cpack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantrell Door shows a caller the sysop's announcement, in code page 437 or
UTF-8, with the board's colours, while the sysop watches and takes over the
call on a local screen with a status bar and hot keys. It reads a WILDCAT!
CALLINFO.BBS, a DOOR.SYS or a DOOR32.SYS and talks to the caller on a serial
line, a pty, standard input and output, telnet or a board's socket.
vantrell CONSOLE attaches further sysop's screens to a running door.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The Depends line from the libraries the binary really links (a release
# build links most of them statically).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The files under /etc are the sysop's to edit: an upgrade keeps the changes.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/default/vantrell-web\n/etc/logrotate.d/vantrell\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip-comment.cmake)
include(CPack)
