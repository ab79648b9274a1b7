# SwitchStackAndCall: hands the board's processor to a loaded image.
if(TARGET mr417_platform AND TARGET mr417_board_cpu)
  target_sources(mr417_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/image_entry.cpp)
  target_link_libraries(mr417_platform PUBLIC mr417_board_cpu)
endif()
