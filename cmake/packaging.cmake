# Installing the three programs (cmake --install) and the Debian package of
# them (cpack -G DEB), once every program is defined.
function(mr417_define_packaging)
  set(programs mr417-board mr417-host mr417-image)
  foreach(program ${programs})
    if(NOT TARGET ${program})
      message(STATUS "install rules wait for: ${program}")
      return()
    endif()
  endforeach()

  include(GNUInstallDirs)
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(CPACK_PACKAGE_NAME mr417-tools)
  set(CPACK_PACKAGE_VERSION 1.0.0)
  set(CPACK_PACKAGE_VENDOR "Quandrel, Inc.")
  set(CPACK_PACKAGE_CONTACT "MR417-K loader developers <mr417k-loader@example.com>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MR417-K boot loader: board simulator and service tools")
  set(CPACK_PACKAGE_DESCRIPTION "mr417-board powers on a simulated MR417-K gateway board and runs \
its boot loader and firmware. mr417-host is the service technician's terminal and file server on \
the board's serial line. mr417-image seals, verifies and describes firmware images.")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_STRIP_FILES ON)
  # The board's processor is the CPU emulator library. dpkg-shlibdeps, where at
  # hand, names it and the C and C++ runtimes with the versions the build needs.
  find_program(MR417_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(MR417_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libunicorn2, libstdc++6, libc6")
  endif()
  set(CPACK_GENERATOR DEB)
  include(CPack)

  # The installed programs start from the prefix, and the package holds them.
  add_test(NAME install_and_package
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/install-check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_and_package PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

mr417_define_packaging()
