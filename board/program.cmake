# mr417-board: the board as a program. It links the loader, which is defined
# in folders configured after this one, so the target is made at the end of
# the configuration, once it is known whether every part exists.
function(mr417_define_board_program)
  set(dir ${PROJECT_SOURCE_DIR}/board)
  set(deps mr417_app mr417_board mr417_board_nic mr417_board_serial mr417_board_cpu mr417_firmware_builder)
  foreach(dep ${deps})
    if(NOT TARGET ${dep})
      message(STATUS "mr417-board waits for: ${dep}")
      return()
    endif()
  endforeach()
  add_executable(mr417-board
    ${dir}/board_main.cpp
    ${dir}/board_program_options.cpp
    ${dir}/board_program_terminal.cpp
    ${dir}/board_program_drive.cpp
    ${dir}/board_program_events.cpp
    ${dir}/board_program_power_on.cpp)
  target_link_libraries(mr417-board PRIVATE ${deps} CLI11::CLI11)
  set_target_properties(mr417-board PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/board)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL mr417_define_board_program)
