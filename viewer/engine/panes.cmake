# The viewer engine's overlay masks and video panes. Included from the top
# level; headers as "engine/<name>.h".
#
# VistrelOverlay: the masks and the channel overlay table, on the drawing
# layer only (no window system), so the title filter can use them too.
# VistrelPanes: the video panes and the outside window, on the window layer.
add_library(VistrelOverlay STATIC ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp)
target_include_directories(VistrelOverlay PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(VistrelOverlay PUBLIC OrvGdi PRIVATE orv_warnings)

add_library(VistrelPanes STATIC ${CMAKE_CURRENT_LIST_DIR}/video_pane.cpp)
target_link_libraries(VistrelPanes PUBLIC VistrelOverlay OrvUi PRIVATE orv_warnings)
