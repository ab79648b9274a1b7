# The console port, built into mr417_board (the device models' library): the
# board's screen and keyboard for code on the board's own processor. A
# program attaches it to a board with AttachConsolePort (console_port.h).
if(TARGET mr417_board)
  target_sources(mr417_board PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/console_port.cpp
  )
endif()
