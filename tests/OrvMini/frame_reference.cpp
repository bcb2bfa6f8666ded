/*
 * Computes the pictures the driver's output is compared with, straight from the two generated
 * fields and the device state in Setup. Progressive and stretch first build a top-down picture,
 * UYVY in most cases, then convert it to the pin's format; interlaced hands three prepared fields
 * to the deinterlacer, which writes the format itself. Output is filled with 0xEE first, so a byte
 * that nothing writes stays recognisable. Intermediate pictures live in per-thread scratch
 * buffers, so a result must not be expected to survive there beyond the call.
 */
#include "frame_reference.h"

#include <algorithm>
#include <cstring>

#include "orvpipe.h"
#include "orvsam.h"

namespace frame_ref {

namespace {

using Bytes = std::vector<uint8_t>;

// Black is luma 0x10 and chroma 0x80; only the byte order differs between the two layouts. Pixels
// are written in pairs because two share one U and V, so an odd last pixel is left as it was. A
// count larger than one line runs on into the following lines, which interlaced() uses to blacken
// two lines at once.
void black_packed(uint8_t *line, LONG pixels, bool yuyv)
{
    for (LONG i = 0; i + 1 < pixels; i += 2) {
        uint8_t *p = line + 2 * i;
        p[0] = yuyv ? 0x10 : 0x80;
        p[1] = yuyv ? 0x80 : 0x10;
        p[2] = yuyv ? 0x10 : 0x80;
        p[3] = yuyv ? 0x80 : 0x10;
    }
}

// Turns UYVY into YUY2 or back, since the swap is its own inverse. An odd last byte stays in
// place.
void swap_words(uint8_t *p, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

// Picture lines [first, H) black, in the format's layout (RGB24 bottom-up).
void black_from(const Format &f, Bytes &out, LONG first)
{
    const LONG W = f.width, H = f.height;
    if (first >= H)
        return;
    switch (f.fourcc) {
    case 0:
        // In a bottom-up picture the lowest lines come first in memory, so the fill starts at the
        // buffer's beginning: with first = 568 and H = 576 it covers the first 8 stored rows.
        std::memset(out.data(), 0, static_cast<size_t>(H - first) * 3 * W);
        break;
    case KS_FOURCC_I420: {
        std::memset(out.data() + static_cast<size_t>(first) * W, 16, static_cast<size_t>(H - first) * W);
        // One chroma row serves two lines. An odd first would also blacken the chroma of the line
        // above it, so stretch() rounds to an even line before calling.
        const LONG c0 = first / 2, rows = H / 2 - c0;
        uint8_t *u = out.data() + static_cast<size_t>(W) * H;
        std::memset(u + static_cast<size_t>(c0) * (W / 2), 128, static_cast<size_t>(rows) * (W / 2));
        std::memset(u + static_cast<size_t>(W) * H / 4 + static_cast<size_t>(c0) * (W / 2), 128,
                    static_cast<size_t>(rows) * (W / 2));
        break;
    }
    default:
        for (LONG y = first; y < H; ++y)
            black_packed(out.data() + static_cast<size_t>(y) * 2 * W, W, f.fourcc == KS_FOURCC_YUY2);
    }
}

// A top-down UYVY picture of `rows` lines into the format (lines below stay as they are).
void from_uyvy(const Format &f, const Bytes &uyvy, LONG rows, Bytes &out)
{
    const LONG W = f.width, H = f.height;
    switch (f.fourcc) {
    case KS_FOURCC_UYVY:
        std::memcpy(out.data(), uyvy.data(), static_cast<size_t>(rows) * 2 * W);
        break;
    case KS_FOURCC_YUY2:
        std::memcpy(out.data(), uyvy.data(), static_cast<size_t>(rows) * 2 * W);
        swap_words(out.data(), static_cast<size_t>(rows) * 2 * W);
        break;
    case KS_FOURCC_I420:
        // The plane offsets come from the full height H, not from rows, so a partly filled picture
        // still has its chroma in the right place: for 720 x 576, U at 414720 and V at 518400.
        SCALER_UYVYtoI420(uyvy.data(), 2 * W, 4 * W, out.data(), W, W, rows, 0, W * H, W * H / 4 * 5);
        break;
    default:
        // Starts at the last stored row and steps backwards, which makes the picture bottom-up.
        // With rows below H, the untouched lines are those at the start of the buffer.
        SCALER_UYVYtoRGBMMX(uyvy.data(), 2 * W, out.data() + static_cast<size_t>(H - 1) * 3 * W, -3 * W, W, rows, 24);
        break;
    }
}

// Field 0 is f1, any other value f2. The line index is not checked here: callers keep it below
// fields.lines.
const uint8_t *line_of(const Fields &fields, int field, LONG i)
{
    return (field == 0 ? fields.f1 : fields.f2).data() + static_cast<size_t>(i) * fields.line_bytes;
}

// ---- the small picture of a full-speed bus ----

bool small_picture(const Setup &s, const Format &f, const Fields &cur, Bytes &out)
{
    const LONG W = 160, H = 120;
    out.assign(f.picture_bytes(), 0xEE);
    // At most 40 lines of field 1 are used; field 2 plays no part in the small picture.
    const LONG lines = std::min<LONG>(40, cur.lines);
    // field 1 read as Y0 U Y1 V, 80 samples a line
    auto Y = [&](LONG l, LONG x) { return line_of(cur, 0, l)[2 * x]; };
    // Two neighbouring samples share one U and V, so x is rounded down to even: x = 5 reads Y at
    // byte 10, U at byte 9 and V at byte 11.
    auto U = [&](LONG l, LONG x) { return line_of(cur, 0, l)[(x & ~1) * 2 + 1]; };
    auto V = [&](LONG l, LONG x) { return line_of(cur, 0, l)[(x & ~1) * 2 + 3]; };
    auto src_line = [&](LONG y, bool flips) {
        LONG l = y * lines / H;
        return flips && s.flip_vertical ? lines - 1 - l : l;
    };
    // Each of the 80 samples fills two pixels: x = 159 reads sample 79, or sample 0 when flipped.
    auto src_x = [&](LONG x, bool flips) { return flips && s.flip_horizontal ? 79 - x / 2 : x / 2; };
    for (LONG y = 0; y < H; ++y) {
        for (LONG x = 0; x < W; ++x) {
            switch (f.fourcc) {
            case KS_FOURCC_YUY2:
            case KS_FOURCC_UYVY: {
                // Packed formats ignore both flip settings; I420 and RGB24 below honour them.
                const LONG l = src_line(y, false), k = src_x(x, false);
                uint8_t *p = out.data() + (static_cast<size_t>(y) * W + x) * 2;
                const bool yuy2 = f.fourcc == KS_FOURCC_YUY2;
                p[yuy2 ? 0 : 1] = Y(l, k);
                p[yuy2 ? 1 : 0] = (x & 1) == 0 ? U(l, k) : V(l, k);
                break;
            }
            case KS_FOURCC_I420:
                out[static_cast<size_t>(y) * W + x] = Y(src_line(y, true), src_x(x, true));
                break;
            default: {
                const LONG l = src_line(y, true), k = src_x(x, true);
                const LONG y16 = static_cast<LONG>(Y(l, k)) << 16, u = U(l, k) - 128, v = V(l, k) - 128;
                auto clamp = [](LONG c) { return static_cast<uint8_t>(std::clamp<LONG>(c, 0, 255)); };
                uint8_t *p = out.data() + (static_cast<size_t>(H - 1 - y) * W + x) * 3;
                // Fixed-point conversion with 16 fractional bits; 0x8000 rounds to nearest. Bytes
                // are stored blue, green, red. Luma is not offset by 16, so Y = 16 with neutral
                // chroma gives 16 in all three, not 0. Sums can fall outside 0 to 255, hence the
                // clamp.
                p[0] = clamp((y16 + u * 113508 + 0x8000) >> 16);
                p[1] = clamp((y16 - u * 22020 - v * 45744 + 0x8000) >> 16);
                p[2] = clamp((y16 + v * 89850 + 0x8000) >> 16);
            }
            }
        }
    }
    if (f.fourcc == KS_FOURCC_I420) {
        uint8_t *u = out.data() + W * H, *v = u + W * H / 4;
        for (LONG r = 0; r < H / 2; ++r)
            for (LONG x = 0; x < W / 2; ++x) {
                const LONG l = src_line(2 * r, true);
                // The source has 40 chroma pairs for 80 chroma columns, so each pair is used
                // twice. Flipping mirrors whole pairs: column 0 reads pair 39, samples 78 and 79.
                const LONG k = s.flip_horizontal ? 2 * (39 - x / 2) : 2 * (x / 2);
                u[r * (W / 2) + x] = U(l, k);
                v[r * (W / 2) + x] = V(l, k);
            }
    }
    return true;
}

// Scratch pictures of the references, used again from one call to the next.
Bytes &scratch(int which)
{
    // The buffers are per thread and keep their old contents, so a user must overwrite what it
    // later reads. Pictures needed at the same time must use different indexes.
    thread_local Bytes buffers[4];
    return buffers[which];
}

}  // namespace

// Any value other than these three, unknown ones included, is treated as a 625-line standard.
bool is525(ULONG standard) { return standard == 1 || standard == 4 || standard == 6; }

ULONG Format::picture_bytes() const
{
    const ULONG pixels = static_cast<ULONG>(width) * static_cast<ULONG>(height);
    switch (fourcc) {
    case 0:
        return pixels * 3;
    case KS_FOURCC_I420:
        return pixels * 3 / 2;
    default:
        return pixels * 2;
    }
}

std::string Format::name() const
{
    const char *n = fourcc == 0                ? "RGB24"
                    : fourcc == KS_FOURCC_I420 ? "I420"
                    : fourcc == KS_FOURCC_YUY2 ? "YUY2"
                    : fourcc == KS_FOURCC_UYVY ? "UYVY"
                                               : "other";
    return std::string(n) + " " + std::to_string(width) + "x" + std::to_string(height);
}

Format format_of(const KS_DATARANGE_VIDEO &range)
{
    Format f;
    f.fourcc = range.VideoInfoHeader.bmiHeader.biCompression;
    f.width = range.VideoInfoHeader.bmiHeader.biWidth;
    f.height = range.VideoInfoHeader.bmiHeader.biHeight;
    f.subtype = range.DataRange.SubFormat;
    return f;
}

Format format_of(const std::vector<UCHAR> &range)
{
    return format_of(*reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data()));
}

void generate(const sim::FieldSize &geometry, unsigned frame, int input, const sim::Scene &scene,
              sim::ByteOrder order, Fields *out)
{
    out->line_bytes = geometry.bytes_per_line;
    out->lines = geometry.lines;
    out->frame = frame;
    for (unsigned parity = 0; parity < 2; ++parity) {
        sim::FieldRequest r{geometry, frame, parity, input, scene, order, {}};
        std::vector<uint8_t> &field = parity == 0 ? out->f1 : out->f2;
        // The payload is appended, so the field must be emptied first; clearing keeps the memory
        // for the next frame.
        field.clear();
        sim::append_field_payload(r, &field);
    }
}

// ---- interlaced ----

bool interlaced(const Setup &s, const Format &f, const Fields &prev, const Fields &cur, Bytes *result)
{
    const LONG W = f.width, H = f.height;
    Bytes &out = *result;
    out.clear();
    // The small picture needs only the current frame, so this path returns before prev or the
    // source width matters.
    if (!s.high_speed && W == 160)
        return small_picture(s, f, cur, out);
    // The deinterlacer's source by stream width, the 525-line rule of each.
    LONG src_w = 0;
    // The standard decides only for widths 176 and 352, and 352 x 240 is 525-line even then.
    // Widths up to 640 in the 4:3 group and 480 are fixed to 525 lines, and 720 goes by the
    // picture height alone.
    bool lines525 = is525(s.standard);
    switch (W) {
    case 160:
    case 320:
    case 640:
        src_w = 640, lines525 = true;
        break;
    case 480:
        src_w = 480, lines525 = true;
        break;
    case 176:
    case 352:
        src_w = 704, lines525 = lines525 || (W == 352 && H == 240);
        break;
    case 720:
        src_w = 720, lines525 = H == 480;
        break;
    default:
        return false;
    }
    const LONG src_h = lines525 ? 480 : 576;
    const LONG wanted = lines525 ? 240 : 288 - s.pal_fix_field + s.pal_fix_missing_line;
    const LONG black = lines525 ? 240 : 288 - s.pal_fix_field;
    const size_t line = 2 * static_cast<size_t>(src_w);
    // Builds one full-height UYVY field for the deinterlacer, black wherever the source has no
    // usable line. A prev without lines therefore gives an all-black field rather than a failure.
    auto slot = [&](const Fields &fields, int field, Bytes &b) -> const Bytes & {
        b.resize(line * static_cast<size_t>(src_h / 2));
        const LONG copied = std::min<LONG>(wanted, fields.lines);
        for (LONG i = 0; i < src_h / 2; ++i) {
            if (i < std::min(copied, black))
                std::memcpy(b.data() + i * line, line_of(fields, field, i), line);
            else
                black_packed(b.data() + i * line, src_w, false);
        }
        if (!lines525 && W == 720 && (s.decoder == 1 || s.decoder == 4)) {
            // The line count is folded into the pixel count: two lines at the top of field 1, one
            // at the top of field 2.
            black_packed(b.data(), src_w * (field == 0 ? 2 : 1), false);
        }
        return b;
    };
    if (cur.line_bytes != line)
        return false;
    // The deinterlacer gets three fields in time order: the previous frame's second field, then
    // both current ones. The previous first field is not used.
    const Bytes &f0 = slot(prev, 1, scratch(0)), &f1 = slot(cur, 0, scratch(1)), &f2 = slot(cur, 1, scratch(2));
    out.assign(f.picture_bytes(), 0xEE);
    // A new context for each picture, so nothing kept in it can carry over from an earlier call.
    ppl_context *ctx = ppl_init();
    if (ctx == nullptr)
        return false;
    auto entry = f.fourcc == 0                ? IntlUYVYToRGB24MMX
                 : f.fourcc == KS_FOURCC_I420 ? IntlUYVYToI420MMX
                 : f.fourcc == KS_FOURCC_YUY2 ? IntlUYVYToYUYVMMX
                                              : IntlUYVYToUYVYMMX;
    entry(ctx, f0.data(), f1.data(), f2.data(), out.data(), src_w, static_cast<uint32_t>(src_h), W,
          static_cast<uint32_t>(H));
    ppl_free(ctx);
    if (src_w == 720) {
        // the first two pixels of every line black
        for (LONG y = 0; y < H; ++y) {
            switch (f.fourcc) {
            case 0:
                std::memset(out.data() + static_cast<size_t>(y) * 3 * W, 0, 6);
                break;
            case KS_FOURCC_I420:
                out[static_cast<size_t>(y) * W] = out[static_cast<size_t>(y) * W + 1] = 16;
                // Two luma samples share one chroma sample, and the chroma planes have half the
                // rows, so one U and one V are set for the upper half of the loop only.
                if (y < H / 2) {
                    out[static_cast<size_t>(W) * H + y * (W / 2)] = 128;
                    out[static_cast<size_t>(W) * H * 5 / 4 + y * (W / 2)] = 128;
                }
                break;
            default:
                black_packed(out.data() + static_cast<size_t>(y) * 2 * W, 2, f.fourcc == KS_FOURCC_YUY2);
            }
        }
    }
    return true;
}

// ---- progressive ----

bool progressive(const Setup &s, const Format &f, const Fields &cur, Bytes *result)
{
    const LONG W = f.width, H = f.height;
    Bytes &out = *result;
    out.assign(f.picture_bytes(), 0xEE);
    if (!s.high_speed) {
        // one field at the decoder's reduced size, scaled to the picture
        const LONG rw = static_cast<LONG>(cur.line_bytes / 2), rh = static_cast<LONG>(cur.lines);
        Bytes &up = scratch(0);
        up.resize(static_cast<size_t>(W) * H * 2);
        StretchFrame_UYVY_Copy(up.data(), 2 * W, cur.f1.data(), 2 * rw, W, H, rw, rh);
        if (f.fourcc == 0) {
            Bytes &rgb = scratch(1);
            // RGB24 is converted at the field's own size and scaled afterwards; scaling first
            // would round differently.
            rgb.resize(static_cast<size_t>(rw) * rh * 3);
            SCALER_UYVYtoRGBMMX(cur.f1.data(), 2 * rw, rgb.data(), 3 * rw, rw, rh, 24);
            StretchFrame_x3(out.data() + static_cast<size_t>(H - 1) * 3 * W, -3 * W, rgb.data(), 3 * rw, W, H, rw, rh);
        } else {
            from_uyvy(f, up, H, out);
        }
        return true;
    }
    // A picture taller than one field needs both: 576 lines take two fields of 288, while 288
    // lines take field 1 alone. Fields of any other size are refused, as nothing is scaled here.
    const bool frame = H > (is525(s.standard) ? 240 : 288);
    if (cur.line_bytes != static_cast<uint32_t>(2 * W) || cur.lines != static_cast<uint32_t>(frame ? H / 2 : H)) {
        out.clear();
        return false;
    }
    // The woven picture: field 1 on the even lines, field 2 on the odd ones
    // (decoder 4's 625-line frames the other way round, I420 excepted).
    const bool second_first = frame && s.decoder == 4 && !is525(s.standard) && f.fourcc != KS_FOURCC_I420;
    Bytes &woven = scratch(0);
    woven.resize(static_cast<size_t>(W) * H * 2);
    for (LONG y = 0; y < H; ++y) {
        const uint8_t *src = frame ? line_of(cur, (y % 2 == 1) != second_first ? 1 : 0, y / 2) : line_of(cur, 0, y);
        std::memcpy(woven.data() + static_cast<size_t>(y) * 2 * W, src, 2 * W);
    }
    from_uyvy(f, woven, H, out);
    return true;
}

// ---- stretch ----

bool stretch(const Setup &s, const Format &f, const Fields &cur, Bytes *result)
{
    Bytes &out = *result;
    out.clear();
    const LONG W = f.width, H = f.height;
    const bool lines525 = is525(s.standard);
    const LONG field = lines525 ? 240 : 288;
    // A negative correction drops no lines. The missing-line correction is not read in this mode.
    const LONG fix = std::max(0, s.pal_fix_field);
    const LONG lines = field - fix;
    // A 576-line picture loses the correction once per field: a fix of 4 leaves 568 lines, made
    // from 284 lines of each field. Other heights lose it once, so 288 becomes 284.
    const LONG picture = H - (fix > 0 ? (H == 576 ? 2 * fix : fix) : 0);
    if (cur.line_bytes != 1440 || static_cast<LONG>(cur.lines) < lines)
        return false;
    out.assign(f.picture_bytes(), 0xEE);
    // One field scaled to w x h: UYVY top-down, or RGB24 top-down.
    auto scaled = [&](int which, LONG h, Bytes &b) -> const Bytes & {
        b.resize(static_cast<size_t>(W) * h * (f.fourcc == 0 ? 3 : 2));
        const uint8_t *src = which == 0 ? cur.f1.data() : cur.f2.data();
        if (f.fourcc == 0)
            StretchFrame_UYVY_RGB24(b.data(), 3 * W, src, 1440, W, h, 720, lines);
        else
            StretchFrame_UYVY_Copy(b.data(), 2 * W, src, 1440, W, h, 720, lines);
        return b;
    };
    LONG done;
    Bytes &top_down = scratch(2);  // the picture's lines, top-down, in UYVY (RGB24 for RGB24)
    const size_t bpl = static_cast<size_t>(W) * (f.fourcc == 0 ? 3 : 2);
    if (H > field) {
        // An odd count loses one more line: 477 gives halves of 238 and 476 finished lines, and
        // the rest is blackened below.
        const LONG half = picture / 2;
        const Bytes &a = scaled(0, half, scratch(0)), &b = scaled(1, half, scratch(1));
        top_down.resize(bpl * 2 * half);
        for (LONG i = 0; i < half; ++i) {
            std::memcpy(top_down.data() + (2 * i) * bpl, a.data() + i * bpl, bpl);
            std::memcpy(top_down.data() + (2 * i + 1) * bpl, b.data() + i * bpl, bpl);
        }
        done = 2 * half;
    } else {
        // This copies the picture out of scratch(0), so top_down stays the same buffer in both
        // branches.
        top_down = scaled(0, picture, scratch(0));
        done = picture;
    }
    if (f.fourcc == 0) {
        for (LONG y = 0; y < done; ++y)
            std::memcpy(out.data() + static_cast<size_t>(H - 1 - y) * bpl, top_down.data() + y * bpl, bpl);
    } else {
        from_uyvy(f, top_down, done, out);
        if (f.fourcc == KS_FOURCC_I420)
            done &= ~1;
    }
    black_from(f, out, done);
    return true;
}

// Line y counts from the top, and a macro-pixel is two pixels: 4 bytes when packed, 2 luma bytes
// in I420.
std::optional<sim::IdentCode> ident_of_line(const Format &f, const std::vector<UCHAR> &picture, LONG y,
                                            unsigned column)
{
    const LONG W = f.width;
    switch (f.fourcc) {
    case KS_FOURCC_UYVY:
    case KS_FOURCC_YUY2:
        return sim::decode_ident(picture.data() + static_cast<size_t>(y) * 2 * W + 4 * column,
                                 f.fourcc == KS_FOURCC_UYVY ? sim::ByteOrder::UYVY : sim::ByteOrder::YUYV);
    case KS_FOURCC_I420: {
        const uint8_t *l = picture.data() + static_cast<size_t>(y) * W + 2 * column;
        sim::IdentCode c{};
        // The code is recovered from two luma bytes alone. For 0x1F and 0x2D the line is 0x11F =
        // 287, the parity 1 and the frame 5. Only five bits hold the frame, so it repeats after
        // 32. The column is the one asked for, not one read from the picture.
        c.frame_line = l[0] | ((l[1] & 3u) << 8);
        c.parity = (l[1] >> 2) & 1;
        c.frame = l[1] >> 3;
        c.column = column;
        return c;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace frame_ref
