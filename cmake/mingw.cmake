# What the Windows toolchain files share: the posix-thread mingw cross compiler of
# KOCORE_MINGW_TRIPLE, its own libraries and headers only, and tests run under Wine of the
# matching width (KOCORE_WINEARCH: win32 or win64, each in a prefix of its own).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KOCORE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOCORE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOCORE_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KOCORE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh --${KOCORE_WINEARCH})
