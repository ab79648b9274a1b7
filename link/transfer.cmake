# Connections and file transfer: part of the loader's link library.
if(TARGET mr417_link)
  target_sources(mr417_link PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_receiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_requests.cpp)
endif()
