# The viewer engine's device and codec enumeration (the capture graph's
# look-ups of the system device enumerator), on the media and window layers.
# Included from the top level; headers as "engine/<name>.h".
add_library(VistrelEnumeration STATIC ${CMAKE_CURRENT_LIST_DIR}/device_enumeration.cpp)
target_include_directories(VistrelEnumeration PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(VistrelEnumeration PUBLIC OrvMedia OrvUi PRIVATE orv_warnings)
