# bf_library(NAME SOURCES... DEPENDS targets...)
# One static library per subsystem folder; the include root is src/ so that
# headers are named by folder ("base/strict_json.h").
function(bf_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# bf_test(NAME LABELS labels... SOURCES... DEPENDS targets...)
# One test program per subsystem folder; every test case gets the labels.
function(bf_test name)
    cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} bf_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    # The first label names the subsystem and is given to the whole test
    # folder; the others (the kind: unit, e2e, gui) go to each discovered test.
    # Test discovery cannot carry a list of labels, so the two are split.
    list(GET ARG_LABELS 0 subsystem)
    list(SUBLIST ARG_LABELS 1 -1 kinds)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${subsystem})
    string(JOIN "-" kind ${kinds})
    gtest_discover_tests(${name}
        PROPERTIES LABELS "${kind}"
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 30)
endfunction()
