/* 32-bit address fields in request blocks.
 *
 * Records that cross between a program and a driver keep their 32-bit layout,
 * so a field that held a caller's buffer address on the original platform
 * holds a 32-bit buffer handle here. The program maps its buffer
 * (MapAddress32, user.h) and stores the handle; the driver resolves and probes
 * it before every access. A handle names a range: handle + n is byte n of the
 * buffer, so drivers may step through a buffer as they stepped through the
 * address. Handle 0 is never valid. */
#ifndef ORV_KERNEL_ADDRESS32_H
#define ORV_KERNEL_ADDRESS32_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

/* Resolves Length bytes at Address of the requesting process. ForWrite asks for
 * a buffer the program mapped as writable. Results: STATUS_SUCCESS with
 * *SystemAddress set; STATUS_ACCESS_VIOLATION when the range is not mapped in
 * full, belongs to another process, or is read-only and ForWrite is set
 * (*SystemAddress is then NULL). A Length of 0 succeeds without a mapping
 * check and gives NULL. */
KAPI NTSTATUS ProbeAddress32(ULONG Address, SIZE_T Length, BOOLEAN ForWrite, PVOID *SystemAddress);

ORV_C_END

#endif
