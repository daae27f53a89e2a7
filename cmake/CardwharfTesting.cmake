# How the tests of every folder are added: the one place that decides how a
# test program is built, how ctest finds its tests and what it calls them.
#
# A test's ctest name is made of words only and is the same on every run, so
# that `ctest -R`, `ctest --rerun-failed` and any history of results can rely
# on it: a GoogleTest table names its rows with a name generator, and the
# discovery never appends a printout of a parameter (whose bytes, addresses
# among them, change from run to run).
#
#   cardwharf_add_gtest(<target> SOURCES <file>... [LIBRARIES <library>...]
#                       [TIMEOUT <seconds>])
#     A GoogleTest program with GoogleTest's main; each of its tests is a
#     ctest test of its own. TIMEOUT bounds each test; without it the test
#     preset's timeout holds.
#
#   cardwharf_add_qt_test(<target> SOURCES <file>... [LIBRARIES <library>...]
#                         [OFFSCREEN_TEST <name>] [X_SERVER_TEST <name>])
#     A Qt Test program: one ctest test per platform it runs on, named as
#     given. OFFSCREEN_TEST runs it on Qt's offscreen platform; X_SERVER_TEST
#     runs it on a private X server with a window manager (testing/x-server).
#
#   cardwharf_add_script_test(<name> COMMAND <command> [<argument>...])
#     A check made by a script or program of its own.

include_guard(GLOBAL)
include(GoogleTest)

# GoogleTest's discovery runs each program once at build time to list it.
set(CARDWHARF_TEST_DISCOVERY_TIMEOUT 60)

function(cardwharf_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "cardwharf_add_gtest(${target}): SOURCES and nothing unknown, please")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  set(properties)
  if(arg_TIMEOUT)
    set(properties PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT ${CARDWHARF_TEST_DISCOVERY_TIMEOUT}
    NO_PRETTY_VALUES
    NO_PRETTY_TYPES
    ${properties})
endfunction()

function(cardwharf_add_qt_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OFFSCREEN_TEST;X_SERVER_TEST" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES
     OR NOT (arg_OFFSCREEN_TEST OR arg_X_SERVER_TEST))
    message(FATAL_ERROR
      "cardwharf_add_qt_test(${target}): SOURCES and a test to run, and nothing unknown, please")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} Qt6::Test)
  if(arg_OFFSCREEN_TEST)
    add_test(NAME ${arg_OFFSCREEN_TEST} COMMAND ${target})
    set_tests_properties(${arg_OFFSCREEN_TEST} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(arg_X_SERVER_TEST)
    # Qt's X11 platform leaves one allocation of libdbus to the end of the
    # process, which LeakSanitizer would otherwise report.
    add_test(NAME ${arg_X_SERVER_TEST}
      COMMAND ${PROJECT_SOURCE_DIR}/testing/x-server $<TARGET_FILE:${target}>)
    set_tests_properties(${arg_X_SERVER_TEST} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/x-server.lsan-suppressions")
  endif()
endfunction()

function(cardwharf_add_script_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMMAND)
    message(FATAL_ERROR "cardwharf_add_script_test(${name}): COMMAND and nothing unknown, please")
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
endfunction()
