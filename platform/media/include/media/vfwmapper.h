/* The stand-in for the Video-for-Windows-to-WDM mapper's source dialog: it
 * opens a capture device, loads the driver's extension library, builds the
 * dialog's property sheet from the mapper's own pages and the pages the
 * extension adds, and serves the extension's device requests through the
 * device-I/O callback over the device handle. */
#ifndef ORV_MEDIA_VFWMAPPER_H
#define ORV_MEDIA_VFWMAPPER_H

#include "media/vfwext.h"

ORV_C_BEGIN

typedef struct _VFW_MAPPER VFW_MAPPER;

/* Opens the capture device at the interface path (NULL or "": the first
 * capture device) and loads the extension library (NULL: none); NULL with
 * the reason in *Error (and the thread's last error) on failure. */
VFW_MAPPER *VfwMapperOpen(LPCSTR DevicePath, LPCSTR ExtensionLibrary, char *Error, size_t ErrorSize);
/* Builds the sheet (the extension's VFWWDMExtension called once for it) and
 * runs it modally over the owner: 1 after OK, 0 after Cancel, -1 when it
 * cannot be made. */
INT_PTR VfwMapperSourceDialog(VFW_MAPPER *Mapper, HWND Owner);
/* The two halves of it: the sheet's pages made (the extension called; pages
 * of an earlier build not run are destroyed), and the sheet of the pages
 * made run. */
void VfwMapperBuildSheet(VFW_MAPPER *Mapper);
INT_PTR VfwMapperRunSheet(VFW_MAPPER *Mapper, HWND Owner);
/* What the extension answered the last time the sheet was built, and the
 * number of pages it added. */
DWORD VfwMapperExtensionResult(VFW_MAPPER *Mapper);
UINT VfwMapperExtensionPages(VFW_MAPPER *Mapper);
/* Completes or cancels what is still pending, unloads the extension and
 * closes the device. */
void VfwMapperClose(VFW_MAPPER *Mapper);

/* ---- test hooks ---- */
typedef enum _VFW_MAPPER_IO_MODE {
    VfwMapperIoAtOnce = 0,  /* the request is done when the callback returns (TRUE) */
    VfwMapperIoLater = 1,   /* FALSE with ERROR_IO_PENDING; done after DelayMs on the platform clock */
    VfwMapperIoHeld = 2,    /* FALSE with ERROR_IO_PENDING; done only by VfwMapperTestCompleteHeld or the close */
    VfwMapperIoFail = 3,    /* FALSE with the error given */
} VFW_MAPPER_IO_MODE;
void VfwMapperTestSetIoMode(VFW_MAPPER *Mapper, VFW_MAPPER_IO_MODE Mode, DWORD DelayMs, DWORD Error);
/* What the callback answers VFW_QUERY_DEV_CHANGED (TRUE unless set). */
void VfwMapperTestSetDeviceAnswer(VFW_MAPPER *Mapper, BOOL Answer);
/* The held requests are carried out now (into the caller's buffers, its
 * event set); how many there were. */
UINT VfwMapperTestCompleteHeld(VFW_MAPPER *Mapper);
/* Called after each device request has been carried out, with its output
 * buffer and result, before the extension sees them (a test makes the device
 * answer what it needs; NULL: none). */
typedef void (*VFW_MAPPER_TEST_FILTER)(void *Context, DWORD Code, LPVOID Out, DWORD OutSize, BOOL *Result);
void VfwMapperTestSetFilter(VFW_MAPPER *Mapper, VFW_MAPPER_TEST_FILTER Filter, void *Context);
/* Requests the callback has been given (device I/O only). */
UINT VfwMapperTestRequests(VFW_MAPPER *Mapper);
/* The callback and its lParam, as the extension receives them. */
LPFNEXTDEVIO VfwMapperTestCallback(VFW_MAPPER *Mapper, LPARAM *Lparam);

ORV_C_END

#endif
