# mr417-image: host tool over the loader's pure image checks (no board needed).
add_library(mr417_image_tool_check STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image_tool_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_loader.cpp)
target_link_libraries(mr417_image_tool_check PUBLIC mr417_image_core)

add_executable(mr417-image ${CMAKE_CURRENT_LIST_DIR}/mr417_image.cpp)
target_link_libraries(mr417-image PRIVATE mr417_image_tool_check CLI11::CLI11)
if(TARGET mr417_firmware_builder)
  target_link_libraries(mr417-image PRIVATE mr417_firmware_builder)
  target_compile_definitions(mr417-image PRIVATE MR417_HAVE_FIRMWARE_BUILDER)
endif()
