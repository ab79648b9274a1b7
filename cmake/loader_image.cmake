# C:\Loader.exe: the loader built for the board's own processor
# (ports/board32/image), cross-compiled as a project of its own, then sealed
# by mr417-image as every loader file is. Built when the board's 32-bit
# compiler is there; without it the board runs the loader natively only.
# Sets MR417_LOADER_IMAGE (the sealed file) and the target mr417_loader_image.
include(ExternalProject)

set(MR417_LOADER_IMAGE "")
find_program(MR417_LOADER_CXX i686-w64-mingw32-g++)
if(NOT MR417_LOADER_CXX)
  message(STATUS "loader image: no i686-w64-mingw32-g++, the board runs the loader natively only")
  return()
endif()

set(unsealed ${CMAKE_BINARY_DIR}/loader-image/build/loader_unsealed.exe)
ExternalProject_Add(mr417_loader_image_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/ports/board32/image
  BINARY_DIR ${CMAKE_BINARY_DIR}/loader-image/build
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
             -DCMAKE_BUILD_TYPE=Release
  # Its own build decides what changed; the outer one only asks every time.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${unsealed}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)

set(MR417_LOADER_IMAGE ${CMAKE_BINARY_DIR}/loader-image/Loader.exe)
add_custom_command(
  OUTPUT ${MR417_LOADER_IMAGE}
  COMMAND mr417-image seal ${unsealed} ${MR417_LOADER_IMAGE}
  COMMAND mr417-image verify ${MR417_LOADER_IMAGE}
  DEPENDS ${unsealed} mr417-image
  COMMENT "Sealing C:\\Loader.exe"
  VERBATIM)
add_custom_target(mr417_loader_image ALL DEPENDS ${MR417_LOADER_IMAGE})
add_dependencies(mr417_loader_image mr417_loader_image_build)
