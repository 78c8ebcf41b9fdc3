# Cross-compiles tonemill.exe for 64-bit Windows with Debian's mingw-w64
# (package g++-mingw-w64-x86-64-posix) and runs the tests under Wine:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The -posix variant of the compiler is used because GoogleTest needs
# std::mutex and std::thread, which the -win32 variant lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Headers and libraries come from the Windows sysroot only; programs that run
# during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtimes and threads: tonemill.exe and the test programs
# need only the DLLs that come with Windows (KERNEL32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The host's GoogleTest is built for Linux; the tests build GoogleTest from
# Debian's source package (googletest, which libgtest-dev depends on).
set(TONEMILL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for the tests")

# CTest and test discovery run the Windows programs under Wine, always with
# standard input from /dev/null.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
# List each test program's cases when CTest starts rather than right after
# linking, so the listing never runs under Wine while the build keeps the
# machine busy.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
