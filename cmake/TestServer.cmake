# The tests' own Firebird server as the ctest fixture "firebird_server":
# scripts/test-server.sh starts it (port, password and directory from
# scripts/test-env.sh) before the first test and stops it after the last,
# so that plain `ctest` works and no test reaches the machine's own server.
#
# Every test that GoogleTest discovers requires the fixture; this file is
# included at the end of the top-level CMakeLists.txt, once every folder's
# tests are declared.

add_test(NAME firebird_server_start COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/test-server.sh start)
add_test(NAME firebird_server_stop COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/test-server.sh stop)
set_tests_properties(firebird_server_start PROPERTIES FIXTURES_SETUP firebird_server)
set_tests_properties(firebird_server_stop PROPERTIES FIXTURES_CLEANUP firebird_server)

# Discovered tests exist only when ctest reads each folder's test list, so
# the requirement is added there: ctest includes require_test_server.cmake
# after the folder's own lists, which name their tests in <target>_TESTS.
function(vt_require_test_server directory)
  set_property(DIRECTORY ${directory} APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/require_test_server.cmake)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vt_require_test_server(${subdirectory})
  endforeach()
endfunction()
vt_require_test_server(${CMAKE_SOURCE_DIR})
