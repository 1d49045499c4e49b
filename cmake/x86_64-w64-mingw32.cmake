# Cross-build for 64-bit Windows (LLP64) with the posix-thread mingw toolchain; tests run
# under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOCORE_MINGW_TRIPLE x86_64-w64-mingw32)
set(KOCORE_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
