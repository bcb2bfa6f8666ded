# The viewer engine's capture graph and its device and codec enumeration
# (the look-ups of the system device enumerator), on the media and window
# layers.
# Included from the top level; headers as "engine/<name>.h".
add_library(VistrelEnumeration STATIC ${CMAKE_CURRENT_LIST_DIR}/device_enumeration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_graph.cpp)
target_include_directories(VistrelEnumeration PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(VistrelEnumeration PUBLIC OrvMedia OrvUi PRIVATE orv_warnings)
