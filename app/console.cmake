# Console layer: members of the host link, built into mr417_link.
if(TARGET mr417_link)
  target_sources(mr417_link PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/console.cpp)
endif()
