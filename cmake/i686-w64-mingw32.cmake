# Cross-builds for the board's own 32-bit x86 processor with Debian's
# MinGW-w64 toolchain (g++-mingw-w64-i686-posix). Only the compiler, linker
# and Win32 headers are used: the loader image links no runtime library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MR417_MINGW_PREFIX i686-w64-mingw32)

set(CMAKE_C_COMPILER ${MR417_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${MR417_MINGW_PREFIX}-g++)
set(CMAKE_ASM_COMPILER ${MR417_MINGW_PREFIX}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${MR417_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks would link a program against the runtime library the
# image does without.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
