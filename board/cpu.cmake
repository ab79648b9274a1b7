# mr417_board_cpu: the x86 processor that runs a started firmware image (and
# takes its interrupts and exceptions through the guest's IDT), and the
# firmware services device through which that image reaches the board.
if(TARGET mr417_board)
  add_library(mr417_board_cpu STATIC
    ${CMAKE_CURRENT_LIST_DIR}/cpu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_engine_faults.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_interrupts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/firmware_services.cpp
  )
  target_include_directories(mr417_board_cpu PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(mr417_board_cpu PUBLIC mr417_board PkgConfig::UNICORN)
endif()
