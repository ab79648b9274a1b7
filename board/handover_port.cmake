# The hand-over port, built into mr417_board: where a loader on the board's
# own processor announces the jump to a loaded image (handover_port.h).
if(TARGET mr417_board)
  target_sources(mr417_board PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/handover_port.cpp
  )
endif()
