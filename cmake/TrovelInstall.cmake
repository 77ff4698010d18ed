# Where an installed Trovel puts its files (any prefix, DESTDIR honoured), in the freedesktop
# and Debian layouts, and the Debian package cpack makes of it. The programs find their
# resources relative to their own location (bin/../share/…), never in the build tree.
include(GNUInstallDirs)

install(TARGETS trovel trovel-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET trovel-gui)
    install(TARGETS trovel-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/log4cplus-cli.properties
        DESTINATION ${CMAKE_INSTALL_DATADIR}/trovel RENAME log4cplus.properties)

# The manual pages (written by hand in troff) and the shell completions. bash-completion loads
# a command's completion by the command's name, so the one file is installed under both names.
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/trovel.1 ${PROJECT_SOURCE_DIR}/docs/man/trovel-emulator.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET trovel-gui)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/trovel-gui.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/completions/trovel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME trovel)
install(FILES ${PROJECT_SOURCE_DIR}/data/completions/trovel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME trovel-emulator)
install(FILES ${PROJECT_SOURCE_DIR}/data/completions/_trovel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

set(CPACK_PACKAGE_NAME trovel)
set(CPACK_PACKAGE_VENDOR "The Trovel developers")
set(CPACK_PACKAGE_CONTACT "Trovel developers <trovel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send photos from the Linux desktop to SmugMug galleries")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are read off the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The keyring and the browser are reached at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, xdg-utils")
set(CPACK_GENERATOR DEB)
include(CPack)
