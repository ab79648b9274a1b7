# mr417_board_gdb: the debugger's remote-protocol server on the board's
# processor (board layer: it drives the processor model and nothing above).
if(TARGET mr417_board_cpu)
  add_library(mr417_board_gdb STATIC
    ${CMAKE_CURRENT_LIST_DIR}/hex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stop_reply.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/listener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  )
  target_include_directories(mr417_board_gdb PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(mr417_board_gdb PUBLIC mr417_board_cpu)
endif()
