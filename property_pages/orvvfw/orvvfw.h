/* OrvVfw: the custom-control page for the Video-for-Windows source dialog,
 * reached by the mapper through VFWWDMExtension. */
#ifndef ORV_PROPERTY_PAGES_ORVVFW_H
#define ORV_PROPERTY_PAGES_ORVVFW_H

#include "custom_page.h"
#include "media/vfwext.h"

ORV_C_BEGIN

/* Results of the page's device requests besides the mapper's error codes. */
#define E_PENDING_CODE ((LONG)0x8000000AUL)
#define E_HANDLE_CODE ((LONG)0x80070006UL)
#define E_OUTOFMEMORY_CODE ((LONG)0x8007000EUL)
#define E_FAIL_CODE ((LONG)0x80004005UL)

/* One page: the mapper's callback and its lParam, the page state of the
 * custom-control page, and the family signature of its device. Made by
 * VfwCreatePage, freed when its sheet page is destroyed. */
typedef struct _VfwExtensionPage {
    LPFNEXTDEVIO DeviceIo;
    LPARAM Lparam;
    CUSTOM_PAGE State;
    ULONG Signature;
} VfwExtensionPage;

BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved);
DWORD VFWWDMExtension(LPVOID DeviceIoControl, LPFNADDPROPSHEETPAGE AddPage, LPARAM Lparam);
HPROPSHEETPAGE VfwCreatePage(LPFNEXTDEVIO DeviceIo, LPARAM Lparam);
/* The request through the page's callback: 0, the mapper's error, E_HANDLE
 * without an event, or E_PENDING when the mapper has not completed it
 * within 2000 ms (its buffers and event then stay alive until it has). */
LONG VfwDeviceIoControl(VfwExtensionPage *Page, DWORD Code, LPVOID In, DWORD InSize, LPVOID Out, DWORD OutSize,
                        LPDWORD Returned);
LONG VfwQueryDeviceChanged(VfwExtensionPage *Page);
LONG VfwGetCustomProperty(VfwExtensionPage *Page, CustomControlBlock *Block);
LONG VfwSetCustomProperty(VfwExtensionPage *Page, CustomControlBlock *Block);

ORV_C_END

#endif
