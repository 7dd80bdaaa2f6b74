# The Windows build: cross-compiled with the toolchain file
# cmake/mingw-w64.cmake, tested under Wine (scripts/build-windows.sh,
# scripts/test-windows.sh). Included by the top-level CMakeLists.txt in place
# of the Debian build's setup.
#
# Libraries: the static ones of the Windows dependency cache that
# scripts/windows-deps.sh builds, whose folders it prints and VT_WINDOWS_DEPS
# receives: libcurl (FTP, with TLS through Schannel), pugixml, GoogleTest,
# nlohmann-json. No libsystemd; no Firebird client is linked (the program
# will load fbclient.dll at run time).
#
# Most layers still call POSIX directly (open flags, flock, iconv, systemd,
# getifaddrs, signalfd, syslog, posix_spawn...), so only the folders named in
# VT_WINDOWS_FOLDERS are built, those whose libraries and tests compile for
# Windows as they are. A layer joins the list when it does.
set(VT_WINDOWS_FOLDERS core platform testing settings log document delivery database service)

set(VT_WINDOWS_DEPS "" CACHE STRING
  "The Windows dependency folders, separated by ';' (printed by scripts/windows-deps.sh)")
if(NOT VT_WINDOWS_DEPS)
  message(FATAL_ERROR "VT_WINDOWS_DEPS is empty: configure with scripts/build-windows.sh, or pass "
    "-DVT_WINDOWS_DEPS=\"$(scripts/windows-deps.sh)\"")
endif()
# The toolchain file finds headers and libraries only below its roots.
list(APPEND CMAKE_FIND_ROOT_PATH ${VT_WINDOWS_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${VT_WINDOWS_DEPS})

# The same target names as the Debian build's pkg-config targets, so that the
# folders' CMakeLists.txt link them unchanged.
find_package(CURL CONFIG REQUIRED)
add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_link_libraries(PkgConfig::CURL INTERFACE CURL::libcurl)

find_path(PUGIXML_INCLUDE_DIR pugixml.hpp REQUIRED)
find_library(PUGIXML_LIBRARY NAMES libpugixml.a REQUIRED)
add_library(PkgConfig::PUGIXML STATIC IMPORTED)
set_target_properties(PkgConfig::PUGIXML PROPERTIES
  IMPORTED_LOCATION ${PUGIXML_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PUGIXML_INCLUDE_DIR})

# The Firebird client's headers, from Debian's firebird-dev, seen through a
# folder of their own: the compiler must not search the rest of /usr/include.
# No client library is linked: the program loads fbclient.dll at run time.
set(FIREBIRD_INCLUDE_DIR ${CMAKE_BINARY_DIR}/firebird-headers)
file(MAKE_DIRECTORY ${FIREBIRD_INCLUDE_DIR})
foreach(header firebird ibase.h)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "/usr/include/${header} is missing: install firebird-dev")
  endif()
  file(CREATE_LINK /usr/include/${header} ${FIREBIRD_INCLUDE_DIR}/${header} SYMBOLIC)
endforeach()
find_package(nlohmann_json 3 REQUIRED)

find_package(GTest CONFIG REQUIRED)
find_package(Threads REQUIRED)

# The event log's message table (platform/windows/messages.mc), compiled
# with windmc into a resource of `target`, the executable that names itself
# as the source's message file.
enable_language(RC)
function(vt_windows_message_table target)
  set(out ${CMAKE_BINARY_DIR}/generated/messages)
  set(mc ${CMAKE_SOURCE_DIR}/platform/windows/messages.mc)
  add_custom_command(OUTPUT ${out}/messages.rc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${VT_MINGW_TRIPLE}-windmc -r ${out} -h ${out} ${mc}
    DEPENDS ${mc}
    COMMENT "Compiling the event log's message table")
  target_sources(${target} PRIVATE ${out}/messages.rc)
endfunction()

include(CTest)
include(GoogleTest)
# Tests are listed when ctest runs, through the emulator (Wine), not at
# build time: building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

include_directories(${CMAKE_SOURCE_DIR})
foreach(folder IN LISTS VT_WINDOWS_FOLDERS)
  add_subdirectory(${folder})
endforeach()

# Test support for Wine only: the tests' fbclient.dll bridge and its test;
# the service's life under Wine's service control manager.
add_subdirectory(testing/windows ${CMAKE_BINARY_DIR}/testing-windows)
add_subdirectory(tests/windows ${CMAKE_BINARY_DIR}/tests-windows)

# The installer srvveltramonde-setup.exe (NSIS) and its test under Wine.
add_subdirectory(packaging/windows ${CMAKE_BINARY_DIR}/packaging-windows)

configure_file(core/version.h.in ${CMAKE_BINARY_DIR}/generated/core/version.h)

# The tests' Firebird server (ctest fixture firebird_server), as in the
# Debian build: a plain shell command, run by ctest outside Wine.
include(cmake/TestServer.cmake)
