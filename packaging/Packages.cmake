# CPack: one Debian package for each install component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varizirurodaza)
set(CPACK_PACKAGE_VENDOR "VariziRurodaza")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The unit and the settings file live outside the prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game)
if(TARGET highscore-service)
  list(APPEND CPACK_COMPONENTS_ALL service)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE varizirurodaza)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LAUNCHER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME varizirurodaza)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_DESCRIPTION "highscore launcher for VORNASK, with a stand-in game
VariziRurodaza keeps the local highscore list of the game VORNASK in step with
an online list: from one small window the player downloads the online top 100,
starts the game, and uploads the list after a new highscore.
.
This package holds the launcher, a small stand-in game with the same highscore
file, and the command varizirurodaza, which gives each player a game folder of
their own under ~/.local/share and opens the launcher there.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME highscore-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "online highscore list for the VORNASK launcher
The reference highscore service a game's community runs for VariziRurodaza:
the directory document, the highscore script (download and save with merge)
and a public board page, in one program with a SQLite file.
.
The package brings a hardened systemd unit (a dynamic user, port 80 without
root) and its settings in /etc/default/highscore-service. The unit is not
enabled on installation: name the public host first.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_BINARY_DIR}/service-control/conffiles;${CMAKE_CURRENT_BINARY_DIR}/service-control/postinst;${CMAKE_CURRENT_BINARY_DIR}/service-control/prerm;${CMAKE_CURRENT_BINARY_DIR}/service-control/postrm")

include(CPack)
cpack_add_component(game DISPLAY_NAME "VariziRurodaza and the stand-in game")
if(TARGET highscore-service)
  cpack_add_component(service DISPLAY_NAME "Highscore service")
endif()
