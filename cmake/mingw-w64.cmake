# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the
# posix-threads compilers, so that std::thread, std::mutex and friends work).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# cmake/mingw-w64-i686.cmake includes this file with VT_MINGW_PROCESSOR set
# to i686: the same toolchain for 32-bit Windows.
#
# Every executable carries libstdc++, libgcc and winpthread inside it
# (-static): it runs on a bare Windows without the compiler's DLLs.
# Programs built for the build itself (tests, test discovery) run through
# scripts/windows/wine-run.sh, which starts them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED VT_MINGW_PROCESSOR)
  set(VT_MINGW_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${VT_MINGW_PROCESSOR})

set(VT_MINGW_TRIPLE ${VT_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${VT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VT_MINGW_TRIPLE}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Headers and libraries come from the mingw-w64 tree (and from the roots a
# project appends, such as the Windows dependency cache), never from the
# build machine's /usr; programs run during the build are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${VT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh ABSOLUTE)

# A program whose entry point is wmain (arguments as UTF-16) links with
# mingw's Unicode start-up code: vt_windows_wmain(<target>).
function(vt_windows_wmain target)
  target_compile_options(${target} PRIVATE -municode)
  target_link_options(${target} PRIVATE -municode)
endfunction()
