# The translations: po/trovel.pot is the template of every text shown to the user (the English
# text is the message id), po/<lang>.po a catalogue. Each build checks that the template holds
# every marked text of the sources and that each catalogue translates the whole template, and
# compiles the catalogues to .mo files where the programs look for them: share/locale beside
# the installed programs, and apps/share/locale in the build tree (../share/locale of
# apps/cli and apps/gui).
find_program(TROVEL_XGETTEXT xgettext REQUIRED)
find_program(TROVEL_MSGFMT msgfmt REQUIRED)
find_program(TROVEL_MSGCMP msgcmp REQUIRED)

file(GLOB_RECURSE trovel_translated_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
     ${PROJECT_SOURCE_DIR}/apps/*.cpp ${PROJECT_SOURCE_DIR}/apps/*.h)
file(GLOB trovel_catalogues CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/*.po)

set(trovel_mo_files)
foreach(po ${trovel_catalogues})
    get_filename_component(lang ${po} NAME_WE)
    set(mo ${PROJECT_BINARY_DIR}/apps/share/locale/${lang}/LC_MESSAGES/trovel.mo)
    add_custom_command(OUTPUT ${mo}
        COMMAND ${CMAKE_COMMAND} -DXGETTEXT=${TROVEL_XGETTEXT} -DMSGFMT=${TROVEL_MSGFMT}
                -DMSGCMP=${TROVEL_MSGCMP} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DWORK_DIR=${PROJECT_BINARY_DIR}/po -DCATALOGUE=${po} -DOUTPUT=${mo}
                -P ${PROJECT_SOURCE_DIR}/cmake/TrovelCheckTranslation.cmake
        DEPENDS ${po} ${PROJECT_SOURCE_DIR}/po/trovel.pot ${trovel_translated_sources}
                ${PROJECT_SOURCE_DIR}/cmake/TrovelCheckTranslation.cmake
        COMMENT "Checking and compiling the ${lang} catalogue"
        VERBATIM)
    list(APPEND trovel_mo_files ${mo})
    install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_DATADIR}/locale/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(trovel_translations ALL DEPENDS ${trovel_mo_files})
