# C:\Loader.exe: the loader built for the board's own processor
# (ports/board32/image), cross-compiled as a project of its own, then sealed
# by mr417-image as every loader file is. Built when the board's 32-bit
# compiler is there; without it the board runs the loader natively only.
# Sets MR417_LOADER_IMAGE (the sealed file), MR417_LOADER_IMAGE_SECOND (the
# same loader under another build identity, for the tests that replace one
# loader by another) and the target mr417_loader_image that makes both.
include(ExternalProject)

set(MR417_LOADER_IMAGE "")
set(MR417_LOADER_IMAGE_SECOND "")
find_program(MR417_LOADER_CXX i686-w64-mingw32-g++)
if(NOT MR417_LOADER_CXX)
  message(STATUS "loader image: no i686-w64-mingw32-g++, the board runs the loader natively only")
  return()
endif()

set(built ${CMAKE_BINARY_DIR}/loader-image/build)
ExternalProject_Add(mr417_loader_image_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/ports/board32/image
  BINARY_DIR ${CMAKE_BINARY_DIR}/loader-image/build
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
             -DCMAKE_BUILD_TYPE=Release
  # Its own build decides what changed; the outer one only asks every time.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${built}/loader_unsealed.exe ${built}/loader_second_unsealed.exe
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)

set(MR417_LOADER_IMAGE ${CMAKE_BINARY_DIR}/loader-image/Loader.exe)
set(MR417_LOADER_IMAGE_SECOND ${CMAKE_BINARY_DIR}/loader-image/second/Loader.exe)
foreach(pair "loader;${MR417_LOADER_IMAGE}" "loader_second;${MR417_LOADER_IMAGE_SECOND}")
  list(GET pair 0 name)
  list(GET pair 1 sealed)
  add_custom_command(
    OUTPUT ${sealed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/loader-image/second
    COMMAND mr417-image seal ${built}/${name}_unsealed.exe ${sealed}
    COMMAND mr417-image verify ${sealed}
    DEPENDS ${built}/${name}_unsealed.exe mr417-image
    COMMENT "Sealing ${sealed}"
    VERBATIM)
endforeach()
add_custom_target(mr417_loader_image ALL DEPENDS ${MR417_LOADER_IMAGE} ${MR417_LOADER_IMAGE_SECOND})
add_dependencies(mr417_loader_image mr417_loader_image_build)

# mr417-image make-test-loader hands out this build's loader.
target_compile_definitions(mr417-image PRIVATE MR417_BUILT_LOADER_IMAGE="${MR417_LOADER_IMAGE}")
