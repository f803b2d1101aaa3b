# Cross-compiles the Windows builds (64-bit, x86_64-w64-mingw32) with Debian's
# mingw-w64 toolchain:
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The compilers are named with their -posix suffix on purpose: the plain names are a
# switchable alternative that may point at the win32-threads variant, whose C++
# library lacks std::thread and friends. The executables are linked statically, so
# they need no DLL beyond those of the system.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LINEQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LINEQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LINEQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LINEQ_MINGW_TRIPLE}-windres)

# Libraries and headers only from the cross sysroot; programs (cmake's own helpers)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LINEQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
