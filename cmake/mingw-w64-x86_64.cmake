# Cross-builds the technician's tools for 64-bit Windows with Debian's
# MinGW-w64 toolchain (posix threads: std::thread and std::mutex need them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MR417_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MR417_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MR417_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MR417_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MR417_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run on a bare Windows (or Wine) without MinGW's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
