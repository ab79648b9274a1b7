# The Windows build: only the technician's tools (mr417-host, mr417-image)
# and the pure libraries they are made of. No board, no tests: GoogleTest and
# the CPU emulator exist for Linux only.

# CLI11 is header-only; its Debian headers are taken from the build machine,
# but only its own folder: /usr/include as a whole would hide MinGW's headers.
find_path(MR417_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(cli11_dir ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${cli11_dir})
file(CREATE_LINK ${MR417_CLI11_INCLUDE}/CLI ${cli11_dir}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${cli11_dir})

find_package(Threads REQUIRED)

add_subdirectory(image)
add_subdirectory(link)
add_subdirectory(host)
add_subdirectory(tools)

install(TARGETS mr417-host mr417-image RUNTIME DESTINATION .)
set(CPACK_PACKAGE_NAME mr417-tools)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
