# `cmake --install` (under CMAKE_INSTALL_PREFIX, /usr/local unless given) and
# `cpack -G DEB` (under /usr): the door, its manual page, and the README with
# the sample files of a node directory. Included once the vantrell target
# exists.
include(GNUInstallDirs)
install(TARGETS vantrell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/vantrell.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/examples/van20.cfg
              ${PROJECT_SOURCE_DIR}/examples/DOOR.SYS
              ${PROJECT_SOURCE_DIR}/examples/vantrell.txt
              ${PROJECT_SOURCE_DIR}/examples/vantrell.ports
              ${PROJECT_SOURCE_DIR}/examples/ansi-announcement.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/socat-node.sh DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME vantrell)
set(CPACK_PACKAGE_VENDOR "Q&Z Software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin-board door for WILDCAT! boards: the sysop's announcement for callers")
set(CPACK_PACKAGE_CONTACT "Vantrell Door maintainers <vantrell@example.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The Depends line from the libraries the binary really links (a release
# build links most of them statically).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
