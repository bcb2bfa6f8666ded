/* Debug output of the drivers. */
#ifndef ORV_KERNEL_DEBUG_H
#define ORV_KERNEL_DEBUG_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

KAPI ULONG DbgPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Where DbgPrint output goes. The default sink writes to standard error when the
 * environment variable ORV_DBGPRINT is set and discards the text otherwise. */
typedef void (*DBG_SINK)(const char *text, void *context);
KAPI void DbgSetSink(DBG_SINK sink, void *context);

ORV_C_END

#endif
