// The one place where the driver reads files of the host: data files named by
// the service key, from the driver's data folder.
#include "frontend/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef ORVMINI_DEFAULT_DATA_FOLDER
#define ORVMINI_DEFAULT_DATA_FOLDER "/usr/share/orv/OrvMini"
#endif

namespace {

// FrontEnd_LoadDataFile hands its buffer out under this tag and the caller frees it with the same
// one, so the tag is part of the contract and cannot change here alone.
constexpr ULONG kTag = POOL_TAG('N', 'A', 'C', 'S');
// The size counts the terminator, so the longest folder is 511 characters.
char g_folder[FRONTEND_DATA_FOLDER_MAX] = ORVMINI_DEFAULT_DATA_FOLDER;

// With no slash in the set a name cannot leave the data folder, and with ASCII only the cast to
// char in query_name loses nothing.
bool plain_name_char(WCHAR c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
}

// Reads the REG_SZ value into name (narrow, terminated). The name must be a
// plain file name.
NTSTATUS query_name(PCWSTR value_name, char name[FRONTEND_DATA_NAME_MAX + 1])
{
    UNICODE_STRING path, value;
    RtlInitUnicodeString(&path, FRONTEND_SERVICE_KEY);
    RtlInitUnicodeString(&value, value_name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS s = ZwOpenKey(&key, KEY_READ, &attributes);
    // A service key that cannot be opened is reported like a value that is not there: no name
    // configured.
    if (!NT_SUCCESS(s))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Room for the longest name accepted, its terminator and one more
    // character to tell a name that is too long.
    union {
        // The union gives the byte array the alignment of the structure the query fills in.
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + (FRONTEND_DATA_NAME_MAX + 2) * sizeof(WCHAR)];
    } buffer;
    ULONG length = 0;
    s = ZwQueryValueKey(key, &value, KeyValuePartialInformation, &buffer, sizeof buffer, &length);
    ZwClose(key);
    if (s == STATUS_OBJECT_NAME_NOT_FOUND)
        return s;
    if (s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL)
        return STATUS_OBJECT_NAME_INVALID;
    if (!NT_SUCCESS(s) || buffer.info.Type != REG_SZ)
        return STATUS_OBJECT_NAME_INVALID;
    ULONG chars = buffer.info.DataLength / sizeof(WCHAR);
    const UCHAR *data = buffer.info.Data;
    // Data is a byte array, hence memcpy instead of a WCHAR pointer. "a.bin" stored with its
    // terminator is 12 bytes: chars starts at 6 and ends at 5.
    while (chars > 0) {  // the terminator(s) the value carries
        WCHAR last;
        std::memcpy(&last, data + (chars - 1) * sizeof(WCHAR), sizeof last);
        if (last != 0)
            break;
        --chars;
    }
    // An empty value, or one of terminators only, counts as not configured.
    if (chars == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (chars > FRONTEND_DATA_NAME_MAX)
        return STATUS_OBJECT_NAME_INVALID;
    for (ULONG i = 0; i < chars; ++i) {
        WCHAR c;
        std::memcpy(&c, data + i * sizeof(WCHAR), sizeof c);
        // Refusing a leading dot also shuts out "." and "..".
        if (!plain_name_char(c) || (i == 0 && c == u'.'))
            return STATUS_OBJECT_NAME_INVALID;
        name[i] = static_cast<char>(c);
    }
    name[chars] = '\0';
    return STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS FrontEnd_SetDataFolder(const char *Folder)
{
    if (Folder == nullptr || Folder[0] != '/')
        return STATUS_INVALID_PARAMETER;
    size_t n = std::strlen(Folder);
    if (n >= sizeof g_folder)
        return STATUS_INVALID_PARAMETER;
    std::memcpy(g_folder, Folder, n + 1);
    return STATUS_SUCCESS;
}

extern "C" const char *FrontEnd_GetDataFolder(VOID) { return g_folder; }

extern "C" NTSTATUS FrontEnd_LoadDataFile(PCWSTR ValueName, ULONG Size, PUCHAR *Data)
{
    if (ValueName == nullptr || Data == nullptr || Size == 0)
        return STATUS_INVALID_PARAMETER;
    *Data = nullptr;
    char name[FRONTEND_DATA_NAME_MAX + 1];
    NTSTATUS s = query_name(ValueName, name);
    if (!NT_SUCCESS(s))
        return s;
    // The longest case is 511 characters of folder, the slash, 64 of name and the terminator: 577
    // of the 578 bytes.
    char path[FRONTEND_DATA_FOLDER_MAX + FRONTEND_DATA_NAME_MAX + 2];
    size_t folder = std::strlen(g_folder);
    std::memcpy(path, g_folder, folder);
    path[folder] = '/';
    std::memcpy(path + folder + 1, name, std::strlen(name) + 1);

    // O_NOFOLLOW makes the open fail when the file itself is a link; links among the folders above
    // it are still followed.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    struct stat st;
    // The check goes through the open descriptor, so it is about the very file that is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (st.st_size != static_cast<off_t>(Size)) {
        close(fd);
        return STATUS_INVALID_BUFFER_SIZE;
    }
    auto *buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, Size, kTag));
    if (buffer == nullptr) {
        close(fd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG done = 0;
    // read may deliver less than asked for, so the loop goes on until Size bytes are in. An
    // interrupted call is repeated; end of file or another error ends it.
    while (done < Size) {
        ssize_t n = read(fd, buffer + done, Size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<ULONG>(n);
    }
    close(fd);
    // A file that became shorter after fstat, or a read error, ends here: the buffer is freed and
    // *Data stays null.
    if (done != Size) {
        ExFreePoolWithTag(buffer, kTag);
        return STATUS_INVALID_BUFFER_SIZE;
    }
    *Data = buffer;
    return STATUS_SUCCESS;
}
