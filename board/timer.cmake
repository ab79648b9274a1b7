# The 8254 interval timer, part of mr417_board (the device models' library);
# a program attaches it to a board with AttachPit (pit_port.h).
if(TARGET mr417_board)
  target_sources(mr417_board PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/pit8254.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pit_port.cpp
  )
endif()
