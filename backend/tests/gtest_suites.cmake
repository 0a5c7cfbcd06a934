# One CTest entry per GoogleTest suite of a test program, so that the run
# starts one process per suite rather than one per case, and a failure's
# output (--output-on-failure) is that suite's, where GoogleTest names the
# failing case ("[  FAILED  ] Suite.Case").
#
# The suites are listed by the program itself after each build, into a file
# that CTest includes. Included from CMake, this file defines
# kesmor_add_suite_tests; run with -P, it is that listing step.

if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE errors
        RESULT_VARIABLE status
        TIMEOUT 120)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
    endif()
    # A suite's line is its name and a dot, flush left; its cases follow,
    # indented. Typed and parameterised suites carry a comment after the dot.
    string(REPLACE "\n" ";" lines "${listing}")
    set(script "")
    set(count 0)
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
            set(name "${PREFIX}${CMAKE_MATCH_1}")
            string(APPEND script
                "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${CMAKE_MATCH_1}.*]==])\n"
                "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${TIMEOUT})\n")
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    if(count EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} lists no test suite")
    endif()
    # Written whole, then renamed: CTest never reads half a list.
    file(WRITE "${OUTPUT}.new" "${script}")
    file(RENAME "${OUTPUT}.new" "${OUTPUT}")
    return()
endif()

# kesmor_add_suite_tests(TARGET PREFIX prefix LABEL label TIMEOUT seconds)
function(kesmor_add_suite_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PREFIX;LABEL;TIMEOUT" "")
    set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}"
            -D "PROGRAM=$<TARGET_FILE:${target}>"
            -D "PREFIX=${ARG_PREFIX}"
            -D "LABEL=${ARG_LABEL}"
            -D "TIMEOUT=${ARG_TIMEOUT}"
            -D "OUTPUT=${listed}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        BYPRODUCTS "${listed}"
        VERBATIM)
    # Before the first build there is no list: one entry says so and fails.
    set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
    file(WRITE "${include}"
        "if(EXISTS [==[${listed}]==])\n"
        "    include([==[${listed}]==])\n"
        "else()\n"
        "    add_test([==[${ARG_PREFIX}${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
        "    set_tests_properties([==[${ARG_PREFIX}${target}_NOT_BUILT]==] PROPERTIES LABELS [==[${ARG_LABEL}]==])\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
