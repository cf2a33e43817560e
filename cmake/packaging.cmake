# Install rules: the executable, its manual page and its systemd units
# (component runtime, all that the Debian package takes: packaging/debian),
# and the licence texts (component licences; the package has them in its
# copyright file).
#   cmake --install <build> [--prefix <dir>] [--component runtime]
if(NOT TARGET tallycard)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS tallycard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tallycard.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT runtime)
file(GLOB tallycardLicences ${PROJECT_SOURCE_DIR}/LICENSES/*.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${tallycardLicences} DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT licences)

# The unit names the executable by its absolute path, and that path is only
# known when installing (`--prefix` may change it), so the unit is written
# then. The package installs with DESTDIR, so the prefix seen here is the
# one on the target machine.
# Debian 12 keeps units in /lib/systemd/system, where its packaging tools
# look for them; packaging/debian/rules sets that.
set(TALLYCARD_SYSTEMD_UNIT_DIR "" CACHE PATH
    "where the systemd unit is installed (default: <prefix>/lib/systemd/system)")
set(tallycardUnitTemplate ${PROJECT_SOURCE_DIR}/packaging/tallycard.service.in)
set(tallycardUnit ${PROJECT_BINARY_DIR}/packaging/tallycard.service)
# Restarts the service after a failure (tallycard.service's OnFailure=).
set(tallycardRecoverUnit ${PROJECT_SOURCE_DIR}/packaging/tallycard-recover.service)
install(CODE "
  set(TALLYCARD_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tallycard\")
  configure_file(\"${tallycardUnitTemplate}\" \"${tallycardUnit}\" @ONLY)
  set(unitDir \"${TALLYCARD_SYSTEMD_UNIT_DIR}\")
  if(NOT unitDir)
    set(unitDir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  endif()
  file(INSTALL DESTINATION \"\${unitDir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${tallycardUnit}\" \"${tallycardRecoverUnit}\")
" COMPONENT runtime)
