# The network adapter model.
add_library(mr417_board_nic STATIC ${CMAKE_CURRENT_SOURCE_DIR}/ne2000.cpp)
target_include_directories(mr417_board_nic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mr417_board_nic PUBLIC mr417_board)
