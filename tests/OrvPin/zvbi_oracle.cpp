/*
 * Feeds one field's samples to libzvbi's raw decoder and returns the lines it slices. The header's
 * video standard selects the 525-line or 625-line setup, and with it captions or teletext. The
 * caption lookup runs the same decode and picks out the one line that holds its field's pair.
 */
#include "zvbi_oracle.h"

#include <libzvbi.h>

#include <cstring>

namespace pin_test {

namespace {

bool lines525(const KS_VBIINFOHEADER &info)
{
    return (info.VideoStandard & (KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433 |
                                  KS_AnalogVideo_PAL_M)) != 0;
}

}  // namespace

std::vector<SlicedLine> zvbi_decode(const KS_VBIINFOHEADER &info, unsigned field, const uint8_t *frame)
{
    const bool is525 = lines525(info);
    const unsigned count = info.EndLine - info.StartLine + 1;
    vbi_raw_decoder rd;
    vbi_raw_decoder_init(&rd);
    rd.scanning = is525 ? 525 : 625;
    rd.sampling_format = VBI_PIXFMT_YUV420;  // 8-bit luma samples
    rd.sampling_rate = static_cast<int>(info.SamplingFrequency);
    rd.bytes_per_line = static_cast<int>(info.StrideInBytes);
    // the first sample's distance from the line's sync, in samples
    rd.offset = static_cast<int>(static_cast<double>(info.ActualLineStartTime) * 1e-8 * info.SamplingFrequency);
    rd.start[0] = static_cast<int>(info.StartLine);
    rd.start[1] = static_cast<int>(info.StartLine + (is525 ? 263 : 313));
    rd.count[0] = rd.count[1] = static_cast<int>(count);
    rd.interlaced = FALSE;
    rd.synchronous = TRUE;
    std::vector<SlicedLine> out;
    // Zero means no service fits this sampling, so the result is empty.
    if (vbi_raw_decoder_add_services(&rd, is525 ? VBI_SLICED_CAPTION_525 : VBI_SLICED_TELETEXT_B, 1) == 0) {
        vbi_raw_decoder_destroy(&rd);
        return out;
    }
    // both fields' lines, the other field's blank
    std::vector<uint8_t> raw(2 * size_t(count) * info.StrideInBytes, 0);
    // With interlaced off the fields lie one after the other: at 12 lines, field 1 starts at row
    // 12. field must be 0 or 1.
    std::memcpy(raw.data() + size_t(field) * count * info.StrideInBytes, frame, size_t(count) * info.StrideInBytes);
    // The decoder may fill an entry for each line of both fields, so count must stay within 32.
    vbi_sliced sliced[64];
    const int n = vbi_raw_decode(&rd, raw.data(), sliced);
    for (int i = 0; i < n; ++i) {
        const size_t bytes = is525 ? 2 : 42;
        out.push_back(SlicedLine{sliced[i].line, std::vector<uint8_t>(sliced[i].data, sliced[i].data + bytes)});
    }
    vbi_raw_decoder_destroy(&rd);
    return out;
}

bool zvbi_caption(const KS_VBIINFOHEADER &info, unsigned field, const uint8_t *frame, uint8_t pair[2])
{
    for (const SlicedLine &s : zvbi_decode(info, field, frame)) {
        if (s.line == (field == 0 ? 21u : 284u)) {
            pair[0] = s.data[0];
            pair[1] = s.data[1];
            return true;
        }
    }
    // pair is left as the caller had it.
    return false;
}

}  // namespace pin_test
