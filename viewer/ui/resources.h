/* The viewer's resource tables: dialogs, the tray menu, bitmaps, icons and
 * cursors. Registered once at start-up. */
#ifndef VISTREL_UI_RESOURCES_H
#define VISTREL_UI_RESOURCES_H

void RegisterViewerResources();

#endif
