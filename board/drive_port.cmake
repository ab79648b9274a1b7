# The drive port, part of mr417_board (the device models' library): drive C:
# for code on the board's own processor. A program attaches it to a board
# with AttachDrivePort (drive_port.h).
if(TARGET mr417_board)
  target_sources(mr417_board PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/drive_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drive_port.cpp
  )
endif()
