// Helpers shared by the front end's sources (not part of its interface).
#pragma once

#include "frontend/bridge.h"

namespace orvmini {

// Holds the front-end lock for a scope.
class Hold {
public:
    explicit Hold(PDUROVUZO_DEVICE_CONTEXT c) : c_(c) { FrontEnd_Lock(c_); }
    ~Hold() { FrontEnd_Unlock(c_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    PDUROVUZO_DEVICE_CONTEXT c_;
};

// Holds the front-end lock and keeps the board's GPIO bits of a mask as
// they are (GPIO_KeepBoardBits) for a scope.
class KeepBoardBits {
public:
    KeepBoardBits(PDUROVUZO_DEVICE_CONTEXT c, unsigned mask)
        : hold_(c), c_(c), kept_(GPIO_KeepBoardBits(c, static_cast<USHORT>(mask)) != FALSE)
    {
    }
    ~KeepBoardBits()
    {
        if (kept_)
            GPIO_ReleaseBoardBits(c_);
    }
    KeepBoardBits(const KeepBoardBits &) = delete;
    KeepBoardBits &operator=(const KeepBoardBits &) = delete;

private:
    Hold hold_;
    PDUROVUZO_DEVICE_CONTEXT c_;
    bool kept_;
};

inline bool gone(PDUROVUZO_DEVICE_CONTEXT c) { return FrontEnd_IsDeviceGone(c) != FALSE; }
inline NTSTATUS gone_or(PDUROVUZO_DEVICE_CONTEXT c, NTSTATUS s) { return gone(c) ? STATUS_DEVICE_NOT_CONNECTED : s; }
inline bool read_failed(ULONG v) { return (v & 0xFFFF) == BRIDGE_READ_FAILED; }
inline bool is525(ULONG standard) { return VIDEO_STANDARD_IS_525(standard); }
inline bool configured(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.Setting.ulVideoInputConfiguration == 1; }
inline bool family(PDUROVUZO_DEVICE_CONTEXT c) { return FrontEnd_IsFamilyDevice(c) != FALSE; }
inline ULONG output_configuration(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.Setting.ulVideoOutputConfiguration; }
// The current stream size.
inline ULONG stream_width(PDUROVUZO_DEVICE_CONTEXT c)
{
    LONG w = c->CurrentProperty.Format.Width;
    return static_cast<ULONG>(w < 0 ? -w : w);
}
inline ULONG stream_height(PDUROVUZO_DEVICE_CONTEXT c)
{
    LONG h = c->CurrentProperty.Format.Height;
    return static_cast<ULONG>(h < 0 ? -h : h);
}

// Retry and polling loops (bridge.cpp). try_again: after `tries` unsuccessful
// tries, whether to try once more (pausing 1 ms once past the fast tries).
bool try_again(PDUROVUZO_DEVICE_CONTEXT c, ULONG tries);
// A register write repeated until it succeeds (STATUS_DEVICE_NOT_CONNECTED
// when it never did).
NTSTATUS write_retry(PDUROVUZO_DEVICE_CONTEXT c, USHORT reg, USHORT value);
// A register read repeated while it fails; false (value 0xFF00) when it never
// succeeded.
bool read_retry(PDUROVUZO_DEVICE_CONTEXT c, USHORT reg, ULONG *value);

}  // namespace orvmini
