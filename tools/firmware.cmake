# mr417_firmware_builder: PE32 image writer and the test firmware, for the
# image tool and the tests. Host code only: no board, no platform.
if(TARGET mr417_image_core)
  add_library(mr417_firmware_builder STATIC
    ${CMAKE_CURRENT_LIST_DIR}/pe_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_firmware.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x86_emitter.cpp
  )
  target_include_directories(mr417_firmware_builder PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(mr417_firmware_builder PUBLIC mr417_image_core)
endif()
