# mr417_app: program entry, CLoader, menu, boot sequence, menu commands.
set(app_dir ${CMAKE_CURRENT_SOURCE_DIR})

# Pure text conversions, usable without the platform.
add_library(mr417_app_text STATIC ${app_dir}/dotted_quad.cpp)
target_include_directories(mr417_app_text PUBLIC ${PROJECT_SOURCE_DIR})
