# mr417_app: program entry, CLoader, menu, boot sequence, menu commands.
set(app_dir ${CMAKE_CURRENT_SOURCE_DIR})

# Pure text conversions, usable without the platform.
add_library(mr417_app_text STATIC ${app_dir}/dotted_quad.cpp)
target_include_directories(mr417_app_text PUBLIC ${PROJECT_SOURCE_DIR})

# The adapter probe and the file search need only the platform.
if(TARGET mr417_platform)
  add_library(mr417_app_devices STATIC ${app_dir}/nic_address.cpp ${app_dir}/text_search.cpp)
  target_link_libraries(mr417_app_devices PUBLIC mr417_platform)
endif()

set(mr417_app_deps mr417_machine mr417_link mr417_storage mr417_image mr417_framework
    mr417_platform)
set(mr417_app_missing "")
foreach(dep ${mr417_app_deps})
  if(NOT TARGET ${dep})
    list(APPEND mr417_app_missing ${dep})
  endif()
endforeach()
if(mr417_app_missing)
  message(STATUS "mr417_app waits for: ${mr417_app_missing}")
else()
  add_library(mr417_app STATIC
    ${app_dir}/program_entry.cpp
    ${app_dir}/loader.cpp
    ${app_dir}/menu.cpp
    ${app_dir}/boot_sequence.cpp
    ${app_dir}/network_settings.cpp
    ${app_dir}/firmware_query.cpp
    ${app_dir}/file_handover.cpp
    ${app_dir}/update_command.cpp
    ${app_dir}/firmware_info.cpp)
  target_link_libraries(mr417_app PUBLIC mr417_app_devices mr417_app_text ${mr417_app_deps})
endif()
