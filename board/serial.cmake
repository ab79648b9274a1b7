# mr417_board_serial: the 16550 UART model, the byte back-ends behind it and
# the wiring of a port onto a board.
add_library(mr417_board_serial STATIC
  ${CMAKE_CURRENT_LIST_DIR}/uart16550.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_pacer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uart_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_setting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_pump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_faults.cpp
)
target_include_directories(mr417_board_serial PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mr417_board_serial PUBLIC mr417_board Threads::Threads)
