# Where an installed Trovel puts its files (any prefix, DESTDIR honoured), in the freedesktop
# and Debian layouts, and the Debian package cpack makes of it. The programs find their
# resources relative to their own location (bin/../share/…), never in the build tree.
include(GNUInstallDirs)

# trovel-gui installs itself, with its desktop entry and icon (apps/gui/CMakeLists.txt).
install(TARGETS trovel trovel-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET trovel-gui)
    # Dolphin's "Send to SmugMug…" for photos, movies and folders (a folder is offered here,
    # where the user asks for it, not as a type the window opens by default).
    install(FILES ${PROJECT_SOURCE_DIR}/data/kio/servicemenus/org.trovel.TrovelForLinux.sendto.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
    # darktable's "SmugMug (Trovel)" export target, loaded from the user's luarc.
    install(FILES ${PROJECT_SOURCE_DIR}/data/darktable/trovel.lua
            DESTINATION ${CMAKE_INSTALL_DATADIR}/trovel/darktable)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/log4cplus-cli.properties
        DESTINATION ${CMAKE_INSTALL_DATADIR}/trovel RENAME log4cplus.properties)

# The manual pages, written by hand in troff, installed compressed as Debian's policy asks
# (gzip -9n: no name or time stamp, so the package is reproducible).
set(trovel_man_pages trovel trovel-emulator)
if(TARGET trovel-gui)
    list(APPEND trovel_man_pages trovel-gui)
endif()
set(trovel_man_files)
foreach(page ${trovel_man_pages})
    set(out ${PROJECT_BINARY_DIR}/man/${page}.1)
    add_custom_command(OUTPUT ${out}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${out}
        COMMAND gzip -9nf ${out}
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 VERBATIM)
    list(APPEND trovel_man_files ${out}.gz)
endforeach()
add_custom_target(trovel_man_pages ALL DEPENDS ${trovel_man_files})
install(FILES ${trovel_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The shell completions. bash-completion loads a command's completion by the command's name,
# so the one file is installed under both names.
install(FILES ${PROJECT_SOURCE_DIR}/data/completions/trovel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME trovel)
install(FILES ${PROJECT_SOURCE_DIR}/data/completions/trovel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME trovel-emulator)
install(FILES ${PROJECT_SOURCE_DIR}/data/completions/_trovel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# Debian's policy: the copyright file in the package's documentation folder.
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/trovel)

set(CPACK_PACKAGE_NAME trovel)
set(CPACK_PACKAGE_VENDOR "The Trovel developers")
set(CPACK_PACKAGE_CONTACT "Trovel developers <trovel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send photos from the Linux desktop to SmugMug galleries")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are read off the shared libraries the programs link (dpkg-shlibdeps), with
# those loaded at run time added: Qt's SVG image plug-in draws the window's icon.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# The keyring and the browser are reached at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, xdg-utils")
set(CPACK_GENERATOR DEB)
include(CPack)
