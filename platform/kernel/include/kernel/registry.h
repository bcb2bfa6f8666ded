/* The registry: an in-memory tree of keys and values that loads from and
 * saves to a text file. Key paths start at "\Registry\Machine" or
 * "\Registry\User"; names compare without regard to case. */
#ifndef ORV_KERNEL_REGISTRY_H
#define ORV_KERNEL_REGISTRY_H

#include "kernel/ob.h"

ORV_C_BEGIN

/* Value types. */
#define REG_NONE                0UL
#define REG_SZ                  1UL
#define REG_EXPAND_SZ           2UL
#define REG_BINARY              3UL
#define REG_DWORD               4UL
#define REG_DWORD_LITTLE_ENDIAN 4UL
#define REG_DWORD_BIG_ENDIAN    5UL
#define REG_LINK                6UL
#define REG_MULTI_SZ            7UL
#define REG_QWORD               11UL

/* Key access rights. */
#define KEY_QUERY_VALUE        0x0001UL
#define KEY_SET_VALUE          0x0002UL
#define KEY_CREATE_SUB_KEY     0x0004UL
#define KEY_ENUMERATE_SUB_KEYS 0x0008UL
#define KEY_NOTIFY             0x0010UL
#define KEY_CREATE_LINK        0x0020UL
#define KEY_READ               ((READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE              ((READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS         0x000F003FUL

/* Create options and dispositions. */
#define REG_OPTION_NON_VOLATILE 0x00000000UL
#define REG_OPTION_VOLATILE     0x00000001UL
#define REG_CREATED_NEW_KEY     0x00000001UL
#define REG_OPENED_EXISTING_KEY 0x00000002UL

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;  /* bytes */
    WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

/* The data follow the name at DataOffset (a multiple of 4). */
typedef struct _KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength;  /* bytes */
    WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

typedef enum _KEY_INFORMATION_CLASS { KeyBasicInformation = 0 } KEY_INFORMATION_CLASS;
typedef struct _KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

/* ObjectName is absolute ("\Registry\...") or, with RootDirectory, relative to
 * that key. ZwCreateKey creates the last component only: a missing parent
 * gives STATUS_OBJECT_NAME_NOT_FOUND. */
KAPI NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
KAPI NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                          ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
/* Too small for the fixed part: STATUS_BUFFER_TOO_SMALL; for the whole
 * answer: STATUS_BUFFER_OVERFLOW with the fixed part filled. ResultLength
 * always receives the length needed. */
KAPI NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                              KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                              ULONG Length, PULONG ResultLength);
KAPI NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                            PVOID Data, ULONG DataSize);
KAPI NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
KAPI NTSTATUS ZwDeleteKey(HANDLE KeyHandle);
KAPI NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                             PVOID KeyInformation, ULONG Length, PULONG ResultLength);
KAPI NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                                  KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                  PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
KAPI NTSTATUS ZwFlushKey(HANDLE KeyHandle);

/* ---- RtlQueryRegistryValues ---- */
#define RTL_REGISTRY_ABSOLUTE   0UL
#define RTL_REGISTRY_SERVICES   1UL
#define RTL_REGISTRY_CONTROL    2UL
#define RTL_REGISTRY_WINDOWS_NT 3UL
#define RTL_REGISTRY_DEVICEMAP  4UL
#define RTL_REGISTRY_USER       5UL
#define RTL_REGISTRY_HANDLE     0x40000000UL
#define RTL_REGISTRY_OPTIONAL   0x80000000UL

#define RTL_QUERY_REGISTRY_SUBKEY    0x00000001UL
#define RTL_QUERY_REGISTRY_TOPKEY    0x00000002UL
#define RTL_QUERY_REGISTRY_REQUIRED  0x00000004UL
#define RTL_QUERY_REGISTRY_NOVALUE   0x00000008UL
#define RTL_QUERY_REGISTRY_NOEXPAND  0x00000010UL
#define RTL_QUERY_REGISTRY_DIRECT    0x00000020UL
#define RTL_QUERY_REGISTRY_DELETE    0x00000040UL
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100UL
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                                ULONG ValueLength, PVOID Context, PVOID EntryContext);

typedef struct _RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

/* The table ends with an entry whose QueryRoutine is NULL and whose flags
 * hold neither SUBKEY nor DIRECT. Direct entries store REG_DWORD data in the
 * ULONG at EntryContext, string data in the UNICODE_STRING at EntryContext
 * (allocated from paged pool when its Buffer is NULL, else copied into it:
 * too long gives STATUS_BUFFER_TOO_SMALL), other data into the buffer whose
 * negated length is the first LONG at EntryContext (a positive first LONG
 * means a buffer of sizeof(ULONG) bytes). A value that is missing takes the
 * default when DefaultType is not REG_NONE (DefaultLength 0 with a string
 * type measures the string); missing without default is skipped, or fails
 * with STATUS_OBJECT_NAME_NOT_FOUND under RTL_QUERY_REGISTRY_REQUIRED. */
KAPI NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                     PVOID Context, PVOID Environment);
KAPI NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                                    PVOID ValueData, ULONG ValueLength);
KAPI NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path);
/* Creates every missing level of Path. */
KAPI NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path);

/* ---- host side: the registry file ----
 *
 * The file is text in the registry editor's export form, UTF-8:
 *
 *   Windows Registry Editor Version 5.00
 *
 *   [HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\OrvMini]
 *   "WHQLSSRegisterEnable"=dword:00000001
 *   "CreatefileName"="\\\\.\\USB#Vid"
 *   "Blob"=hex:01,02,ff
 *   "Other"=hex(7):41,00,00,00,00,00
 *   @="the unnamed value"
 *
 * Keys may be written as HKEY_LOCAL_MACHINE\..., HKLM\..., HKEY_USERS\... or
 * \Registry\...; a missing key is created with its parents. Lines starting
 * with ';' are comments; hex lists may continue on the next line after a
 * trailing backslash. "[-key]" deletes a key with its subkeys and
 * "name"=- deletes a value. */

/* Merges the file into the tree. On a syntax error nothing is changed, the
 * result is STATUS_DATA_ERROR and *ErrorLine (when given) receives the line
 * number (1-based). A file that cannot be read: STATUS_OBJECT_NAME_NOT_FOUND. */
KAPI NTSTATUS CmLoadRegistryFile(const char *Path, ULONG *ErrorLine);
/* The same for text in memory. */
KAPI NTSTATUS CmLoadRegistryText(const char *Text, SIZE_T Length, ULONG *ErrorLine);
/* Writes the tree below RootPath (NULL = everything) in the form above,
 * keys and values sorted by name (volatile keys are left out): to a new file
 * of mode 0600 beside Path, flushed, then renamed over Path. A file that
 * cannot be written leaves Path as it was, and errno holds the cause. */
KAPI NTSTATUS CmSaveRegistryFile(const char *Path, PCWSTR RootPath);
/* Returns the same text in a buffer from malloc (free with free()). */
KAPI char *CmSaveRegistryText(PCWSTR RootPath);
/* Empties the tree, keeping the roots \Registry\Machine and \Registry\User
 * and the paths the system itself relies on
 * (\Registry\Machine\System\CurrentControlSet\Services and ...\Control\Class). */
KAPI VOID CmResetRegistry(VOID);
/* Counts every change of the tree (a key made or deleted, a value written or
 * deleted, a file loaded, a reset): the host saves the file when it moved. */
KAPI ULONG CmRegistryChangeCount(VOID);

ORV_C_END

#endif
