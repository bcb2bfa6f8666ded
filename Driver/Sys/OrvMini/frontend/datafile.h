/* Data files of the driver (decoder firmware patches): plain file names,
 * read from the driver's own data folder.
 *
 * A file's name comes from a REG_SZ value of the driver's service key
 * (\Registry\Machine\System\CurrentControlSet\Services\OrvMini). The name is
 * outside input: only a plain file name is accepted (letters, digits, '.',
 * '_' and '-', not starting with '.', at most FRONTEND_DATA_NAME_MAX
 * characters), resolved in the data folder; a path, a link or a file of the
 * wrong size is refused. */
#ifndef ORVMINI_FRONTEND_DATAFILE_H
#define ORVMINI_FRONTEND_DATAFILE_H

#include "orvmini_context.h"

ORV_C_BEGIN

#define FRONTEND_DATA_NAME_MAX 64
#define FRONTEND_DATA_FOLDER_MAX 512
#define FRONTEND_SERVICE_KEY u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OrvMini"

/* The folder the data files are read from (host configuration, set before
 * the driver is loaded; absolute path). */
NTSTATUS FrontEnd_SetDataFolder(const char *Folder);
const char *FrontEnd_GetDataFolder(VOID);

/* Reads the data file named by the service-key value ValueName, which must
 * hold exactly Size bytes, into a pool buffer (tag "NACS") that the caller
 * frees with ExFreePoolWithTag. STATUS_OBJECT_NAME_NOT_FOUND: no name
 * configured or no such file; STATUS_OBJECT_NAME_INVALID: a name that is not
 * a plain file name; STATUS_INVALID_BUFFER_SIZE: a file of another size. */
NTSTATUS FrontEnd_LoadDataFile(PCWSTR ValueName, ULONG Size, PUCHAR *Data);

ORV_C_END

#endif
