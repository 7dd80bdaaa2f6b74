# Cross-compiling for 32-bit Windows (i686) with Debian's mingw-w64, for
# servers whose Firebird client is 32-bit: the same toolchain as
# cmake/mingw-w64.cmake, for the i686-w64-mingw32 compilers
# (g++-mingw-w64-i686-posix).
#
#   cmake -S . -B build-windows32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# or VT_WINDOWS_ARCH=i686 scripts/build-windows.sh.
set(VT_MINGW_PROCESSOR i686)
# Floating point in SSE2 registers, as on x86-64: the x87 unit's excess
# precision would round some values of the document differently from the
# 64-bit build. Windows 8 and later require SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Its programs run on Wine's 32-bit side, in the 32-bit build's Wine prefix
# (scripts/windows/wine-env.sh), also when ctest is run by hand.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env VT_WINDOWS_ARCH=i686 ${CMAKE_CROSSCOMPILING_EMULATOR})
