// The title overlay filter's settings interface and its settings block, as
// the viewer and the filter exchange them in one process.
#pragma once

#include "media/com.h"

// The block the viewer hands the filter: the channel index (0 to 3 name
// "CH1" to "CH4"; any other value gives "CH1 Manual") and the description
// text (not owned, read during SetSettings only). The filter keeps bytes 0 to
// 3 and 8 to 15; the pointer is the process's own size.
struct TitleSettings {
    signed char channel;
    BYTE reserved1[7];
    BYTE reserved2[8];
    const char *description;
    DWORD reserved3;
};
static_assert(offsetof(TitleSettings, description) == 16, "the description follows the 16 bytes kept");

ORV_DEFINE_GUID(IID_ITitleSettings, 0x46EC0227, 0xBF5D, 0x4C02, 0x8F, 0x0D, 0xCF, 0x09, 0x4E, 0xCB, 0x20, 0xEF);

struct ITitleSettings : IUnknown {
    STDMETHOD(GetSettings)(TitleSettings *settings) PURE;
    STDMETHOD(SetSettings)(const TitleSettings *settings) PURE;

protected:
    ~ITitleSettings() = default;
};
