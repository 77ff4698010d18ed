# Tests that must run inside a wrapper script (a private D-Bus bus with mock services, say).
#
# trovel_add_wrapped_test(NAME ctest-name SOURCE file_test.cpp LIBS ...
#                         WRAPPER script args... [FILTER gtest-filter] [ENVIRONMENT VAR=value...])
#
# Builds one executable per SOURCE (named <area>_<source name>, made once however many calls
# name it) and registers one ctest entry per call, running the whole binary, or the cases that
# FILTER selects, through WRAPPER.
function(trovel_add_wrapped_test)
    cmake_parse_arguments(ARG "" "NAME;SOURCE;FILTER" "LIBS;WRAPPER;ENVIRONMENT" ${ARGN})
    get_filename_component(base ${ARG_SOURCE} NAME_WE)
    get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(target ${area}_${base})
    if(NOT TARGET ${target})
        add_executable(${target} ${ARG_SOURCE})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
    set(filter)
    if(ARG_FILTER)
        set(filter --gtest_filter=${ARG_FILTER})
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${target}> ${filter})
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 120
        ENVIRONMENT "TROVEL_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};${ARG_ENVIRONMENT}")
endfunction()
