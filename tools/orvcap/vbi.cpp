/*
 * Copies raw VBI frames from a capture filter to a file through a ring of buffers. start() opens
 * and runs the pin and queues the buffers; drain() must then be called regularly, since it writes
 * each finished buffer and hands it back to the pin. finish() drains once more and commits the
 * file. A failure on the way ends in give_up(), whose closed pin turns later drains into no-ops.
 */
#include "vbi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device.h"
#include "kernel/rtl.h"
#include "options.h"

namespace orvcap {

bool VbiRecorder::start(const ks::Filter &filter, unsigned lines, const std::string &path)
{
    ULONG count = 0, pin = 0;
    ks::PinInfo info;
    bool found = false;
    if (filter.pin_count(&count) == ERROR_SUCCESS) {
        for (ULONG i = 0; i < count && !found; ++i) {
            found = filter.pin_info(i, &info) == ERROR_SUCCESS && info.has_category &&
                    IsEqualGUID(&info.category, &PINNAME_VIDEO_VBI);
            // Set on the matching pass too, so after the loop it is the index of the pin found.
            pin = i;
        }
    }
    const ULONG group = lines == 625 ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_NTSC_M;
    for (size_t r = 0; found && r < info.ranges.size() && !pin_.is_open(); ++r) {
        KS_DATARANGE_VIDEO_VBI range{};
        // A range shorter than the structure leaves zeros behind it, and a zero VideoStandard
        // matches no group.
        std::memcpy(&range, info.ranges[r].data(), std::min(sizeof range, info.ranges[r].size()));
        if (!(range.VBIInfoHeader.VideoStandard & group))
            continue;
        KS_DATAFORMAT_VBIINFOHEADER f{};
        // A data range and a data format begin with the same header; only the size has to become
        // that of the structure sent.
        f.DataFormat = range.DataRange;
        f.DataFormat.FormatSize = sizeof f;
        f.VBIInfoHeader = range.VBIInfoHeader;
        const auto *bytes = reinterpret_cast<const UCHAR *>(&f);
        if (pin_.open(filter, pin, std::vector<UCHAR>(bytes, bytes + sizeof f)) == ERROR_SUCCESS)
            header_ = f.VBIInfoHeader;
    }
    if (!pin_.is_open()) {
        std::fprintf(stderr, "%s: the device's VBI pin takes no %u-line VBI format beside this capture format\n",
                     kProgram, lines);
        return false;
    }
    if (!out_.open(path))
        return false;
    // The pin is given pointers to these elements, so the vector must keep its size while the pin
    // is open.
    frames_.assign(8, ks::Frame(header_.BufferSize));
    if (pin_.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS || pin_.set_state(KSSTATE_RUN) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: the VBI pin does not run\n", kProgram);
        return false;
    }
    for (ks::Frame &f : frames_)
        if (pin_.submit(&f) != ERROR_SUCCESS)
            return false;
    return true;
}

bool VbiRecorder::drain(DWORD milliseconds)
{
    for (ks::Frame *f = nullptr; pin_.is_open() && pin_.wait(&f, milliseconds) == ERROR_SUCCESS;) {
        if (f->error == ERROR_SUCCESS && f->data_used == header_.BufferSize) {
            if (std::fwrite(f->data.data(), 1, f->data_used, out_.file()) != f->data_used) {
                give_up("cannot write " + out_.name() + ": " + std::strerror(errno));
                return false;
            }
            ++written_;
        }
        // A device that is gone (its host ended) gives no more VBI frames:
        // those written stay.
        const DWORD submitted = pin_.submit(f);
        if (submitted != ERROR_SUCCESS && !device_gone(submitted)) {
            give_up("the VBI pin failed a frame (error " + std::to_string(submitted) + ")");
            return false;
        }
        if (submitted != ERROR_SUCCESS)
            return true;
        // Only the first wait may block; the rest of the loop takes what is already there.
        milliseconds = 0;
    }
    return true;
}

void VbiRecorder::give_up(const std::string &why)
{
    std::fprintf(stderr, "%s: %s; the VBI capture stops there (%s %s), the video goes on\n", kProgram, why.c_str(),
                 out_.name().c_str(), out_.left());
    pin_.close_pin();
    out_.abandon();
    failed_ = true;
}

bool VbiRecorder::finish()
{
    // Tested before is_open(): give_up() closed the pin, and a stopped capture would otherwise
    // pass for one never started, which succeeds.
    if (failed_)
        return false;
    if (!pin_.is_open())
        return true;
    const bool drained = drain(100);
    pin_.close_pin();
    if (!drained || !out_.finish())
        return false;
    std::fprintf(stderr, "%s: wrote %lu VBI frames of %lu lines of %lu samples to %s\n", kProgram, written_,
                 static_cast<unsigned long>(header_.EndLine - header_.StartLine + 1),
                 static_cast<unsigned long>(header_.SamplesPerLine), out_.name().c_str());
    return true;
}

}  // namespace orvcap
