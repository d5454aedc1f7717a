# Run by `cmake --install` and by cpack: the systemd units under
# PREFIX/lib/systemd/system, naming the programs where this install puts
# them, and the files for /etc (PREFIX/etc unless the prefix is /usr).
# The caller sets VANTRELL_SOURCE_DIR, VANTRELL_BINARY_DIR, VANTRELL_BIN and
# VANTRELL_LIBEXEC (the last two relative to the prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(VANTRELL_SYSCONFDIR /etc)
else()
  set(VANTRELL_SYSCONFDIR "${prefix}/etc")
endif()
set(VANTRELL_BINDIR "${prefix}/${VANTRELL_BIN}")
set(VANTRELL_LIBEXECDIR "${prefix}/${VANTRELL_LIBEXEC}")
set(system ${VANTRELL_SOURCE_DIR}/packaging/system)
# Made apart for each destination: installs that run at once (a package
# and a prefix install, say) must not write one another's units.
string(MD5 destination "$ENV{DESTDIR}${prefix}")
set(made ${VANTRELL_BINARY_DIR}/packaging/system/${destination})
foreach(unit "vantrell@.service" "vantrell-web@.service")
  configure_file(${system}/${unit}.in ${made}/${unit} @ONLY)
endforeach()
file(INSTALL ${system}/vantrell.socket ${made}/vantrell@.service ${made}/vantrell-web@.service
     DESTINATION "${prefix}/lib/systemd/system" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL ${system}/vantrell.logrotate DESTINATION "${VANTRELL_SYSCONFDIR}/logrotate.d"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ RENAME vantrell)
file(INSTALL ${system}/vantrell-web.default DESTINATION "${VANTRELL_SYSCONFDIR}/default"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ RENAME vantrell-web)
