// The pin library: loaded from beside the class library the first time a
// stream it serves opens, as an export driver is loaded, and its part in
// every finished frame: the VBI stream it serves makes its frames from the
// video frame (lines embedded in it, raw lines read into the VBI reads, or
// the sliced data the frame brought).
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "internal.h"

namespace usbcam {

namespace {

USBCAMD_PIN_LIBRARY g_pins;
bool g_have_pins = false;
std::once_flag g_load_once;

// The folder the class library's own image was loaded from.
std::string own_folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&USBCAMD_DriverEntry), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::string path(info.dli_fname);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

template <typename T>
bool resolve(void *image, const char *name, T *routine)
{
    *routine = reinterpret_cast<T>(dlsym(image, name));
    if (*routine == nullptr)
        DbgPrint("usbcam: the pin library has no %s\n", name);
    return *routine != nullptr;
}

void load()
{
    const std::string path = own_folder() + "/" + USBCAMD_PIN_LIBRARY_IMAGE;
    void *image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        const char *why = dlerror();
        DbgPrint("usbcam: no pin library (%s): the class library serves the analog and VBI pins itself\n",
                 why != nullptr ? why : path.c_str());
        return;
    }
    USBCAMD_PIN_LIBRARY p{};
    bool all = true;  // every name is looked up, so that each missing one is reported
#define USBCAMD_RESOLVE(member) all = resolve(image, "ORVPIN_" #member, &p.member) && all
    USBCAMD_RESOLVE(AdapterOpenStream_AnalogVideo);
    USBCAMD_RESOLVE(AdapterCloseStream_AnalogVideo);
    USBCAMD_RESOLVE(AnalogVideoReceiveCtrlPacket);
    USBCAMD_RESOLVE(AnalogVideoReceiveDataPacket);
    USBCAMD_RESOLVE(AdapterOpenStream_VBI);
    USBCAMD_RESOLVE(AdapterCloseStream_VBI);
    USBCAMD_RESOLVE(VBIReceiveCtrlPacket);
    USBCAMD_RESOLVE(VBIReceiveDataPacket);
    USBCAMD_RESOLVE(VBICaptureRoutine2Embedded);
    USBCAMD_RESOLVE(VBI_UpdateDiscontinuity);
    USBCAMD_RESOLVE(VBI_Encode);
    USBCAMD_RESOLVE(VBI_RV_IsRawAny);
    USBCAMD_RESOLVE(VBI_RV_IsRawNormal);
    USBCAMD_RESOLVE(VBI_RV_IsRawEmbedded);
    USBCAMD_RESOLVE(VBI_RV_GetBuffer);
    USBCAMD_RESOLVE(VBI_RV_CancelVBIBuffer);
    USBCAMD_RESOLVE(VBI_RV_DeQCompleteReadRequestVBI);
    USBCAMD_RESOLVE(VBI_RV_Flush);
    USBCAMD_RESOLVE(VBI_RV_CompleteBuffer);
    USBCAMD_RESOLVE(VBI_RV_GetNumSRB);
#undef USBCAMD_RESOLVE
    // An image without every routine is not used (it stays loaded, as images do).
    if (!all)
        return;
    g_pins = p;
    g_have_pins = true;
}

// Where a field's VBI lines lie in a raw frame: the frame is what leads the
// fields (the bridge's field header) and two fields of whole lines, each
// beginning with its VBI lines. NULL when the frame cannot hold them.
const UCHAR *field_vbi_lines(const UCHAR *raw, ULONG used, ULONG stride, ULONG bytes, ULONG field)
{
    if (raw == nullptr || stride == 0)
        return nullptr;
    const ULONG lead = used % (2 * stride);
    const ULONG field_bytes = (used - lead) / 2;
    if (bytes > field_bytes)
        return nullptr;
    return raw + lead + field * field_bytes;
}

// Raw VBI: each field's lines go into the oldest waiting read, which waits
// on the raw-VBI list (the hand-over point a flush or cancel also looks at)
// until the pin library completes it.
void raw_vbi(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch, const UCHAR *raw, ULONG used)
{
    const USBCAMD_PIN_LIBRARY &p = g_pins;
    // Lines of a stream that does not run are not frames of it.
    if (std::atomic_ref<KSSTATE>(ch->KSState).load() != KSSTATE_RUN)
        return;
    const auto *format = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER *>(ch->OpenFormat);
    ULONG stride = 0, bytes = 0;
    if (format != nullptr && format->DataFormat.FormatSize >= sizeof(KS_DATAFORMAT_VBIINFOHEADER) &&
        format->VBIInfoHeader.EndLine >= format->VBIInfoHeader.StartLine) {
        stride = format->VBIInfoHeader.StrideInBytes;
        bytes = stride * (format->VBIInfoHeader.EndLine - format->VBIInfoHeader.StartLine + 1);
    }
    PRV rv = &x->RVData;
    for (ULONG field = 0; field < 2; ++field) {
        PHW_STREAM_REQUEST_BLOCK srb = nullptr;
        PVOID buffer = nullptr;
        ULONG length = 0;
        if (!p.VBI_RV_GetBuffer(ch, &srb, &buffer, &length)) {
            p.VBI_RV_CompleteBuffer(ch, nullptr);
            p.VBI_UpdateDiscontinuity(ch);
            continue;
        }
        const UCHAR *lines = field_vbi_lines(raw, used, stride, bytes, field);
        if (lines != nullptr && buffer != nullptr)
            std::memcpy(buffer, lines, bytes < length ? bytes : length);
        KIRQL irql;
        KeAcquireSpinLock(&rv->VbiReadExtensionSpinLock, &irql);
        PVBI_READ_EXTENSION entry = nullptr;
        if (!IsListEmpty(&rv->UnusedPendingVbiReadExtensions)) {
            entry = CONTAINING_RECORD(RemoveHeadList(&rv->UnusedPendingVbiReadExtensions), VBI_READ_EXTENSION,
                                      ListEntry);
            entry->pSrb = srb;
            entry->pVbiChannelExtension = ch;
            InsertTailList(&rv->UsedPendingVbiReadExtensions, &entry->ListEntry);
        }
        KeReleaseSpinLock(&rv->VbiReadExtensionSpinLock, irql);
        if (entry == nullptr) {
            p.VBI_RV_CancelVBIBuffer(&srb, nullptr);  // no room to hand it over
            continue;
        }
        p.VBI_RV_DeQCompleteReadRequestVBI(x, STATUS_SUCCESS);
    }
}

}  // namespace

const USBCAMD_PIN_LIBRARY *pin_library()
{
    std::call_once(g_load_once, load);
    return g_have_pins ? &g_pins : nullptr;
}

bool pin_library_serves(USBCAMD_STREAM_KIND kind)
{
    return (kind == UsbcamdStreamVbi || kind == UsbcamdStreamAnalogIn) && pin_library() != nullptr;
}

void pin_library_frame(PUSBCAMD_DEVICE_EXTENSION x, const UCHAR *raw, ULONG used)
{
    PUSBCAMD_CHANNEL_EXTENSION vbi = nullptr;
    for (PUSBCAMD_CHANNEL_EXTENSION ch : x->ChannelExtension)
        if (ch != nullptr && ch->PinLibrary && ch->Kind == UsbcamdStreamVbi)
            vbi = ch;
    if (vbi == nullptr)
        return;
    const USBCAMD_PIN_LIBRARY &p = g_pins;
    if (p.VBI_RV_IsRawEmbedded(x)) {
        // one VBI frame per field: the first field's lines, then the second's
        p.VBICaptureRoutine2Embedded(vbi, const_cast<UCHAR *>(raw), used);
        p.VBICaptureRoutine2Embedded(vbi, const_cast<UCHAR *>(raw), used);
    } else if (p.VBI_RV_IsRawNormal(x)) {
        raw_vbi(x, vbi, raw, used);
    } else {
        p.VBI_Encode(x);  // the frame's sliced data is complete
    }
}

}  // namespace usbcam
