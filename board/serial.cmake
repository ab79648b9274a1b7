# mr417_board_serial: the 16550 UART model, the wiring of a port onto a board,
# and the serial line behind it (line/: pacing, faults, settings, back-ends).
add_library(mr417_board_serial STATIC
  ${CMAKE_CURRENT_LIST_DIR}/uart16550.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line/pacer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uart_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line/setting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line/pump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line/faults.cpp
)
target_include_directories(mr417_board_serial PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mr417_board_serial PUBLIC mr417_board Threads::Threads)
