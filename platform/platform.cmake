# mr417_platform: kernel services, runtime library and x86 operations on the
# simulated board. SwitchStackAndCall lives in image_entry.cmake.
add_library(mr417_platform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/atomics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_flag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mutexes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waits.cpp
)
target_include_directories(mr417_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mr417_platform PUBLIC mr417_board Threads::Threads)
