/* Hooks of the window and drawing layer for tests. Not for programs. */
#ifndef ORV_UI_TEST_H
#define ORV_UI_TEST_H

#include "ui/windef.h"

ORV_C_BEGIN

/* ---- drawing (OrvGdi) ---- */

/* The next Count calls of CreateCompatibleDC (CreateDIBSection) fail. */
UIAPI void GdiTestFailDcCreation(int Count);
UIAPI void GdiTestFailDibSections(int Count);
/* Objects alive that a program made (stock objects not counted); a leak
 * check compares the count before and after. */
UIAPI int GdiTestLiveObjects(void);
UIAPI int GdiTestLiveGlobalBlocks(void);

ORV_C_END

#endif
