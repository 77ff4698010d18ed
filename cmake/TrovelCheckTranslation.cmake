# Run by the build for one catalogue (cmake -P): fails when a marked text of the sources is
# missing from po/trovel.pot, or when the catalogue leaves a text of the template
# untranslated or changes the directives of one; then compiles the catalogue.
# scripts/update-translations brings the template and the catalogues up to date.
cmake_policy(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/apps/*.cpp ${SOURCE_DIR}/apps/*.h)
list(SORT sources)
execute_process(
    COMMAND ${XGETTEXT} --keyword=localized --keyword=TROVEL_N_ --keyword=tx --language=C++
            --from-code=UTF-8 --no-location --sort-output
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
# The texts filled by trovel::format carry "%@", which is no C directive: xgettext flags them
# as no c-format and msgfmt --check-format passes them unseen. Every translation must hold the
# directives of its English text in the same order (format takes its arguments in order).
execute_process(COMMAND ${MSGCAT} --no-wrap --no-location -o ${WORK_DIR}/flat.po ${CATALOGUE}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msgcat could not read ${CATALOGUE}:\n${err}")
endif()
file(READ ${WORK_DIR}/flat.po flat)
# One list element per line: the texts' own ; [ ] would split or join CMake list elements.
string(REPLACE ";" "<semicolon>" flat "${flat}")
string(REPLACE "[" "<open>" flat "${flat}")
string(REPLACE "]" "<close>" flat "${flat}")
string(REPLACE "\n" ";" lines "${flat}")
set(directive "%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z|j|t)?[@diouxXfFeEgGcs%]")
set(field "")
set(id "")
set(str "")
set(mismatched "")
# A line past the last one closes the last entry.
foreach(line IN LISTS lines ITEMS "")
    if(line MATCHES "^msgid \"(.*)\"$")
        set(field id)
        set(id "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^msgstr \"(.*)\"$")
        set(field str)
        set(str "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^\"(.*)\"$" AND field)
        string(APPEND ${field} "${CMAKE_MATCH_1}")
    else()
        if(field STREQUAL "str" AND NOT id STREQUAL "")
            string(REGEX MATCHALL "${directive}" want "${id}")
            string(REGEX MATCHALL "${directive}" have "${str}")
            if(NOT "${want}" STREQUAL "${have}")
                string(APPEND mismatched "\n  \"${id}\"  →  \"${str}\"")
            endif()
        endif()
        # msgid_plural and msgstr[n] lines end the entry unchecked.
        set(field "")
    endif()
endforeach()
if(mismatched)
    string(REPLACE "<semicolon>" ";" mismatched "${mismatched}")
    string(REPLACE "<open>" "[" mismatched "${mismatched}")
    string(REPLACE "<close>" "]" mismatched "${mismatched}")
    message(FATAL_ERROR "${CATALOGUE} changes the directives (or their order) of:${mismatched}")
endif()

get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${MSGFMT} --check-format --check-header -o ${OUTPUT} ${CATALOGUE}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msgfmt refused ${CATALOGUE}:\n${err}")
endif()
