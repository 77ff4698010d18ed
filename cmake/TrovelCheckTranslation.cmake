# Run by the build for one catalogue (cmake -P): fails when a marked text of the sources is
# missing from po/trovel.pot, or when the catalogue leaves a text of the template
# untranslated; then compiles the catalogue. scripts/update-translations brings the template
# and the catalogues up to date.
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/apps/*.cpp ${SOURCE_DIR}/apps/*.h)
list(SORT sources)
execute_process(
    COMMAND ${XGETTEXT} --keyword=localized --keyword=TROVEL_N_ --language=C++
            --from-code=UTF-8 --omit-header --no-location --sort-output
            -o ${WORK_DIR}/extracted.pot ${sources}
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xgettext failed: ${err}")
endif()
# Every extracted text must be in the template.
execute_process(COMMAND ${MSGCMP} --use-untranslated ${SOURCE_DIR}/po/trovel.pot
                        ${WORK_DIR}/extracted.pot
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Texts shown to the user are missing from po/trovel.pot "
                        "(run scripts/update-translations):\n${err}")
endif()
# The catalogue must translate the whole template.
execute_process(COMMAND ${MSGCMP} ${CATALOGUE} ${SOURCE_DIR}/po/trovel.pot
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CATALOGUE} does not translate every text of the template:\n${err}")
endif()
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${MSGFMT} --check-format --check-header -o ${OUTPUT} ${CATALOGUE}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msgfmt refused ${CATALOGUE}:\n${err}")
endif()
