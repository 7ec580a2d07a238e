# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix threads variant), zlib from
# libz-mingw-w64-dev, everything linked statically so each .exe runs with no DLL of ours beside it.
# Programs built here run under Wine (see wine-run.sh), which is how tests and test discovery run
# them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthreads go into each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# MinGW's GCC 12 raises false -Wrestrict and -Wstringop-overflow warnings inside the standard
# library's inlined string and vector code (GCC bugs 105329, 105651), which -Werror would turn
# into failures of correct code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict -Wno-stringop-overflow")

# <windows.h> without its min/max macros and the rarely used half of the API.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
# Test programs are listed when the tests run, not at every build, so a build needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest is built from the sources Debian ships (package googletest): see gtest/.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest CACHE PATH "GoogleTest package configuration")

# zstd has no MinGW package in Debian: scripts/build-zstd-mingw.sh builds it from Debian's source
# package into the build folder's deps.
set(zstd_DIR ${CMAKE_CURRENT_LIST_DIR}/../build/deps/zstd-mingw/lib/cmake/zstd
    CACHE PATH "zstd built for Windows by scripts/build-zstd-mingw.sh")
