# mr417_machine: board reset, PC speaker, CMOS memory size, memory-region callback.
if(TARGET mr417_platform)
  add_library(mr417_machine STATIC ${CMAKE_CURRENT_SOURCE_DIR}/machine_services.cpp)
  target_link_libraries(mr417_machine PUBLIC mr417_platform)
endif()
