/* The extension interface of the Video-for-Windows-to-WDM mapper: a driver's
 * extension library exports VFWWDMExtension; the mapper calls it when it
 * builds a device's source dialog, with a device-I/O callback and a callback
 * that adds a page to the dialog's property sheet. */
#ifndef ORV_MEDIA_VFWEXT_H
#define ORV_MEDIA_VFWEXT_H

#include "kernel/user.h"
#include "ui/prsht.h"

ORV_C_BEGIN

/* Results of VFWWDMExtension: mapper pages to hide, and whether a page was
 * added. */
#define VFW_HIDE_SETTINGS_PAGE 0x00000001UL
#define VFW_HIDE_VIDEOSRC_PAGE 0x00000002UL
#define VFW_HIDE_CAMERACONTROL_PAGE 0x00000004UL
#define VFW_HIDE_ALL_PAGES (VFW_HIDE_SETTINGS_PAGE | VFW_HIDE_VIDEOSRC_PAGE | VFW_HIDE_CAMERACONTROL_PAGE)
#define VFW_OEM_ADD_PAGE 0x80000000UL

/* Flags of the device-I/O callback: which handle the request goes to, or
 * (VFW_QUERY_DEV_CHANGED) whether the device is still the one the dialog was
 * built for. */
#define VFW_USE_DEVICE_HANDLE 0x00000001UL
#define VFW_USE_STREAM_HANDLE 0x00000002UL
#define VFW_QUERY_DEV_CHANGED 0x00000100UL

/* The mapper's DeviceIoControl: TRUE when done; FALSE with the thread's last
 * error, ERROR_IO_PENDING when the request completes later into the
 * OVERLAPPED record (its event is set then). */
typedef DWORD(CALLBACK *LPFNEXTDEVIO)(LPARAM lParam, DWORD dwFlags, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                      DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                      LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
typedef BOOL(CALLBACK *LPFNADDPROPSHEETPAGE)(HPROPSHEETPAGE Page, LPARAM lParam);
typedef DWORD (*VFWWDMEXTENSIONPROC)(LPVOID pfnDeviceIoControl, LPFNADDPROPSHEETPAGE pfnAddPropertyPage,
                                     LPARAM lParam);

/* What the loader tells a library's DllMain. */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
typedef BOOL (*DLLMAINPROC)(HINSTANCE Instance, DWORD Reason, LPVOID Reserved);

ORV_C_END

#endif
