# Cross-build for 32-bit Windows with the posix-thread mingw toolchain; tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KOCORE_MINGW_TRIPLE i686-w64-mingw32)
set(KOCORE_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
