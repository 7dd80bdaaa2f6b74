# Run by ctest in each folder after the folder's discovered tests are read
# (see TestServer.cmake): each of them requires the "firebird_server" fixture.
get_cmake_property(variables VARIABLES)
foreach(variable IN LISTS variables)
  if(variable MATCHES "_TESTS$" AND ${variable})
    set_tests_properties(${${variable}} PROPERTIES FIXTURES_REQUIRED firebird_server)
  endif()
endforeach()
