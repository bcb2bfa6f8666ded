// How the launcher reads its INI files: strings with an empty default into a
// 255-character buffer, numbers with the default -1.
#ifndef RUNVALE_LAUNCHER_INI_H
#define RUNVALE_LAUNCHER_INI_H

#include <string>

#include "ui/afxwin.h"

namespace runvale {

constexpr DWORD kIniBuffer = 255;

// The string value; *Cut tells whether the reader had to cut it to the buffer.
inline CString IniString(const std::string &file, const CString &section, const char *key, bool *cut = nullptr)
{
    char buffer[kIniBuffer];
    GetPrivateProfileString(section, key, "", buffer, kIniBuffer, file.c_str());
    if (cut != nullptr)
        *cut = GetLastError() == ERROR_MORE_DATA;
    return CString(buffer);
}

inline int IniInt(const std::string &file, const CString &section, const char *key)
{
    return static_cast<int>(GetPrivateProfileInt(section, key, -1, file.c_str()));
}

// The window message of a button or an action: MessageID + WM_USER + 2000.
// Only message numbers from 3023 (MessageID -1, the value of a missing key)
// up are used, so no MessageID can stand for a system message.
constexpr UINT kMessageBase = WM_USER + 2000;
inline bool LauncherMessage(int message_id, UINT *message)
{
    long long number = static_cast<long long>(message_id) + kMessageBase;
    if (number < kMessageBase - 1)
        return false;
    *message = static_cast<UINT>(number);
    return true;
}

} // namespace runvale

#endif
