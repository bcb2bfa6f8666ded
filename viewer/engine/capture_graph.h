// The viewer's capture graph owner. These are its look-ups of the system
// device enumerator, which use none of its graph state: the capture device,
// the compressor and audio lists that fill combo boxes, the binding of a
// position in those lists back into a filter, and a registered filter by
// name. Every bound filter comes with a reference the caller releases; every
// failure the viewer reports is a message box with an OK button.
#pragma once

#include "media/dshow.h"
#include "ui/afxwin.h"

// The device's capture filter: the first video input device whose friendly
// name, upper-cased, contains "ORVANE", or NULL. `name` receives the friendly
// name of the device found (the last one read when none matched).
IBaseFilter *FindCaptureDevice(CString &name);

// Binds the video compressor at `index` of the list EnumVideoCompressors
// fills into *filter (left NULL when it binds nothing).
void GetCompressor(int index, IBaseFilter **filter);

class CCaptureGraph {
public:
    // Inserts the usable video compressors' names into the combo box, in
    // enumeration order.
    void EnumVideoCompressors(HWND combo);
    // Inserts the usable audio compressors' names; FALSE when there is no
    // audio compressor to enumerate.
    BOOL EnumAudioCompressors(HWND combo);
    void GetAudioCompressor(int index, IBaseFilter **filter);
    // Inserts the audio capture devices' names; FALSE when there is none.
    BOOL EnumAudioDevices(HWND combo);
    void GetAudioDevice(int index, IBaseFilter **filter);
    // The first registered filter whose friendly name contains `name` (both
    // upper-cased) into *filter; TRUE when one was found (also when binding
    // it failed and *filter stayed NULL).
    BOOL FindFilterByName(LPCSTR name, IBaseFilter **filter);
};
