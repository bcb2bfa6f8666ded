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

# The viewer's artwork, drawn by scripts/make-artwork into the data folder
# beside the programs (bin/../data).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VISTREL_ARTWORK ${CMAKE_BINARY_DIR}/data/artwork)
add_custom_command(OUTPUT ${VISTREL_ARTWORK}/artwork.txt
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../../scripts/make-artwork ${VISTREL_ARTWORK}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../scripts/make-artwork
  COMMENT "Drawing the viewer's artwork")
add_custom_target(vistrel_artwork ALL DEPENDS ${VISTREL_ARTWORK}/artwork.txt)
