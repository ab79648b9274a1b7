# mr417_board: the board's core models (bus, interrupt controllers, processor,
# RAM, drive C:, screen, keyboard, speaker, CMOS, events, power cycles).
add_library(mr417_board STATIC
  ${CMAKE_CURRENT_LIST_DIR}/board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target_info_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_fault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/power.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processor_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speaker.cpp
)
target_include_directories(mr417_board PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mr417_board PUBLIC Threads::Threads)
