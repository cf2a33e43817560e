# Install rules and the Debian package: the executable, its systemd unit and
# the font licence (the fonts travel inside the executable).
#   cmake --install <build> [--prefix <dir>]
#   cpack --config <build>/CPackConfig.cmake    -> <build>/tallycard_<v>_<arch>.deb
if(NOT TARGET tallycard)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS tallycard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
file(GLOB tallycardLicences ${PROJECT_SOURCE_DIR}/LICENSES/*.txt)
install(FILES ${tallycardLicences} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The unit names the executable by its absolute path, and that path is only
# known when installing (`--prefix` may change it), so the unit is written
# then. The package installs with DESTDIR (CPACK_SET_DESTDIR below), so the
# prefix seen here is the one on the target machine.
set(tallycardUnitTemplate ${PROJECT_SOURCE_DIR}/packaging/tallycard.service.in)
set(tallycardUnit ${PROJECT_BINARY_DIR}/packaging/tallycard.service)
install(CODE "
  set(TALLYCARD_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tallycard\")
  configure_file(\"${tallycardUnitTemplate}\" \"${tallycardUnit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${tallycardUnit}\")
" COMPONENT runtime)

set(TALLYCARD_PACKAGE_MAINTAINER "tallycard developers <tallycard@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallycard)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tallycard")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "score card web server in one executable")
set(CPACK_PACKAGE_DESCRIPTION "tallycard serves one page, a score card that summarises a person's test
results, together with its stylesheet, icons and fonts, all compiled into
a single executable. It keeps no state, reads no configuration and needs
no files beside itself; the host and port are its only settings.
.
The package installs a hardened systemd unit, tallycard.service, that is
neither enabled nor started.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# Only this project's runtime files: other install rules (libraries, tests)
# never end up in the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TALLYCARD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the libraries the executable links (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/node_modules/" "/fuzz/corpus-run/")

include(CPack)
