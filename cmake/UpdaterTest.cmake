# updater_add_test(<name>
#   LABELS <label>...                 the layer (platform, archive, package, app, tools, fuzz or
#                                     windows) and the kinds of its tests, given to every test of
#                                     the executable
#   SOURCES <file>...
#   [LIBRARIES <target>...]
#   [PROGRAMS <target>...]            built programs the tests run: each is built first and its path
#                                     compiled in as <TARGET>_PATH (UPDATER_PATH, QLP_PATH, ...)
#   [PROPERTIES <name> <value>...])   ctest properties of every test
#
# Adds a GoogleTest executable, linked with GoogleTest's main, whose tests ctest finds by asking the
# executable for its list (gtest_discover_tests). The labels let a run choose by layer or by kind:
#
#   ctest --preset native -L '^package$'   the package's tests
#   ctest --preset native -LE '^slow$'     everything but the long runs
#   ctest --preset native --print-labels   every label in use
#
# The kinds: contract (the one file contract, run against every file system), e2e (runs built
# programs as a user would), crash (updates interrupted part way, and their recovery), fault
# (injected failures of the platform), hostile (damaged, crafted or fuzzed input) and slow (a run
# of more than about five seconds; left out of the quick loop).
#
# A test's labels are those of the executable it is built into, whatever its name: tests of
# another kind go into an executable of their own (package_tests, package_fault_tests,
# package_crash_slow_tests, ...), named after its layer and kinds.
function(updater_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;SOURCES;LIBRARIES;PROGRAMS;PROPERTIES")
  if(NOT arg_LABELS OR NOT arg_SOURCES)
    message(FATAL_ERROR "updater_add_test(${name}) needs SOURCES and at least its layer's LABELS")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "updater_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  # A misspelt label would leave the executable's tests out of every run chosen by that label.
  set(known platform archive package app tools fuzz windows contract e2e crash fault hostile slow)
  foreach(label IN LISTS arg_LABELS)
    if(NOT label IN_LIST known)
      message(FATAL_ERROR "updater_add_test(${name}): unknown label ${label}")
    endif()
  endforeach()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  foreach(program IN LISTS arg_PROGRAMS)
    string(TOUPPER "${program}" upper)
    target_compile_definitions(${name} PRIVATE ${upper}_PATH="$<TARGET_FILE:${program}>")
  endforeach()
  if(arg_PROGRAMS)
    add_dependencies(${name} ${arg_PROGRAMS})
  endif()

  # Tests are named as GoogleTest names them, without the printed bytes of a parameter, which may
  # hold addresses and would give a test another name at every build.
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS NO_PRETTY_VALUES
                       PROPERTIES ${arg_PROPERTIES})

  # The labels are set by a script that ctest runs after the discovered tests are added, since
  # gtest_discover_tests passes a property's value on only when it is a single word.
  string(CONCAT script "foreach(test IN LISTS ${name}_TESTS)\n"
                "  set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${arg_LABELS}]==])\n"
                "endforeach()\n")
  set(script_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${script_file}" "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script_file}")
endfunction()
