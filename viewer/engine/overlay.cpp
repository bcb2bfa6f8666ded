/* Overlay masks and the channel overlay table. */
#include "engine/overlay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/winuser.h"

namespace {

// Renders text and clock strings through GDI into byte masks, stamps those masks into 24-bit
// frames and keeps a table with a stored frame, a label mask and a clock mask for each channel.
// BuildChannelOverlays must run first, because FrameFits compares every requested size with the
// size given there and the drawing into stored frames depends on that check. DrawChannelOverlay
// then marks a live frame and keeps a copy of it, while the Show functions replace the stored
// frame with black and a state word. The table is plain static data without a lock, and all
// channels share one clock mask.
constexpr int kChannels = 4;
constexpr int kIconWidth = 22;
constexpr int kIconHeight = 23;
constexpr int kIconOffset = 7;

// Each entry owns its frame and label mask, but clock_mask is the same pointer in all four entries
// and must be freed only once.
ChannelOverlay table[kChannels];
int table_width = 0;
int table_height = 0;

// The exact size match is what makes FrameBytes(width, height) equal to the stored frame's
// allocation, so callers may clear or copy that many bytes. A frame whose allocation failed is
// refused here too.
bool FrameFits(int channel, int width, int height)
{
    return channel >= 0 && channel < kChannels && width > 0 && height > 0 && width == table_width &&
           height == table_height && table[channel].frame != nullptr;
}

size_t FrameBytes(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height) * 3; }

// Channel 0 with "Gate" becomes "CH1 Gate", and null text leaves "CH1 ". snprintf cuts text that
// is too long for the label array and still terminates it.
void SetLabelText(int channel, const char *text)
{
    std::snprintf(table[channel].label, sizeof(table[channel].label), "CH%d %s", channel + 1,
                  text != nullptr ? text : "");
}

// RenderTextMask zeroes both sizes before it can fail, so a failed render leaves a null mask with
// a 0 x 0 size, which the stamping functions skip.
void RenderLabel(int channel)
{
    ChannelOverlay &o = table[channel];
    std::free(o.label_mask);
    o.label_mask = RenderTextMask(o.label, &o.label_width, &o.label_height);
}

// Bit 0 stands for channel 0. With channels = 5, when_set = true picks channels 0 and 2, and
// when_set = false picks 1 and 3.
void ShowState(BYTE channels, bool when_set, const char *word, int width, int height)
{
    for (int channel = 0; channel < kChannels; ++channel) {
        bool set = (channels >> channel) & 1;
        if (set != when_set || !FrameFits(channel, width, height))
            continue;
        // The word overwrites the channel's description in the table, where it stays until the
        // label is set again or the table is rebuilt. A null word keeps the current label.
        if (word != nullptr)
            SetChannelLabel(word, channel);
        std::memset(table[channel].frame, 0, FrameBytes(width, height));
        DrawChannelLabel(table[channel].frame, channel, 0, 0, width, height);
    }
}

} // namespace

/* ---- the font ---- */

COverlayFont::COverlayFont() { SetDefaults(); }

COverlayFont::~COverlayFont() { Release(); }

void COverlayFont::SetDefaults()
{
    std::memset(&m_logfont, 0, sizeof(m_logfont));
    // A negative height asks GDI for a character height of 18 units, not a cell height, so the
    // measured text rows can be taller than 18.
    m_logfont.lfHeight = -18;
    m_logfont.lfWeight = 700;
    m_logfont.lfQuality = PROOF_QUALITY;
    m_logfont.lfPitchAndFamily = VARIABLE_PITCH | FF_ROMAN;
    std::strcpy(m_logfont.lfFaceName, "Times New Roman");
}

// Changes only the face name and keeps the other font settings. Clearing the name first and
// copying at most LF_FACESIZE - 1 characters guarantees the terminator.
BOOL COverlayFont::Create(const char *face)
{
    Release();
    std::memset(m_logfont.lfFaceName, 0, sizeof(m_logfont.lfFaceName));
    std::strncpy(m_logfont.lfFaceName, face != nullptr ? face : "", LF_FACESIZE - 1);
    m_font = CreateFontIndirect(&m_logfont);
    return m_font != nullptr;
}

void COverlayFont::Select(HDC dc)
{
    if (dc == nullptr || m_font == nullptr)
        return;
    m_dc = dc;
    m_previous = SelectObject(dc, m_font);
}

// The earlier font goes back into the DC before this one is deleted, since a GDI object must not
// be deleted while selected. The DC must therefore still exist. Clearing the members makes a
// second call, such as the destructor's, do nothing.
void COverlayFont::Release()
{
    if (m_dc != nullptr && m_previous != nullptr)
        SelectObject(m_dc, m_previous);
    m_dc = nullptr;
    m_previous = nullptr;
    if (m_font != nullptr)
        DeleteObject(m_font);
    m_font = nullptr;
}

/* ---- masks ---- */

OverlayMask *RenderTextMask(const char *text, int *width, int *height)
{
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    if (text == nullptr || text[0] == '\0')
        return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr)
        return nullptr;
    // Only the difference between the two colours matters: they map to palette entries 1 and 0 of
    // the 8-bit bitmap, and the mask is built from those indices.
    SetBkColor(dc, RGB(255, 255, 255));
    SetTextColor(dc, RGB(0, 0, 0));
    COverlayFont font;
    font.Create("Arial");
    font.Select(dc);
    SIZE extent{0, 0};
    int length = static_cast<int>(std::strlen(text));
    GetTextExtentPoint32(dc, text, length, &extent);
    int cx = extent.cx, cy = extent.cy;
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info{};
    // The positive height makes the bitmap bottom-up, so row 0 in memory is the lowest text row,
    // and the mask keeps that order.
    info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), cx, cy, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
    info.colors[0] = RGBQUAD{0, 0, 0, 0};       /* the text colour */
    info.colors[1] = RGBQUAD{255, 255, 255, 0}; /* the background colour */
    void *bits = nullptr;
    HBITMAP section = cx > 0 && cy > 0 ? CreateDIBSection(dc, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS,
                                                          &bits, nullptr, 0)
                                       : nullptr;
    OverlayMask *mask = nullptr;
    if (section != nullptr) {
        HGDIOBJ old = SelectObject(dc, section);
        TextOut(dc, 0, 0, text, length);
        // The bitmap has to leave the DC before DeleteObject below can delete it.
        SelectObject(dc, old);
        mask = static_cast<OverlayMask *>(std::malloc(static_cast<size_t>(cx) * static_cast<size_t>(cy)));
    }
    if (mask != nullptr) {
        /* The pixel indices, row by row in memory order (bottom-up). */
        const int stride = ((cx * 8 + 31) / 32) * 4;
        BYTE *pixels = static_cast<BYTE *>(std::malloc(static_cast<size_t>(cx) * static_cast<size_t>(cy)));
        if (pixels == nullptr) {
            std::free(mask);
            mask = nullptr;
        } else {
            // DIB rows are padded to four bytes and the mask's are not: for cx = 45 the stride is
            // (360 + 31) / 32 * 4 = 48, so three bytes per row are dropped.
            for (int r = 0; r < cy; ++r)
                std::memcpy(pixels + static_cast<size_t>(r) * cx, static_cast<BYTE *>(bits) + static_cast<size_t>(r) * stride,
                            static_cast<size_t>(cx));
            // The first pixel, at the left end of the bottom row, is taken as the background, and
            // each pixel that differs from it counts as text.
            const BYTE background = pixels[0];
            const int n = cx * cy;
            std::memset(mask, OVERLAY_TRANSPARENT, static_cast<size_t>(n));
            /* The outline is the four diagonal neighbours of each text pixel, by flat index. */
            for (int r = 1; r <= cy - 1; ++r)
                for (int c = 1; c <= cx - 1; ++c) {
                    // Starting at row 1 keeps i - cx - 1 from going below 0. The second loop stops
                    // at row cy - 2 and column cx - 2, so i + cx + 1 ends at the last byte at
                    // most.
                    int i = r * cx + c;
                    if (pixels[i] != background) {
                        mask[i - cx - 1] = OVERLAY_OUTLINE;
                        mask[i - cx + 1] = OVERLAY_OUTLINE;
                    }
                }
            for (int r = 0; r <= cy - 2; ++r)
                for (int c = 0; c <= cx - 2; ++c) {
                    int i = r * cx + c;
                    if (pixels[i] != background) {
                        mask[i + cx - 1] = OVERLAY_OUTLINE;
                        mask[i + cx + 1] = OVERLAY_OUTLINE;
                    }
                }
            // Text goes in last because the outline passes also write onto neighbouring text
            // pixels.
            for (int i = 0; i < n; ++i)
                if (pixels[i] != background)
                    mask[i] = OVERLAY_TEXT;
            std::free(pixels);
            if (width != nullptr)
                *width = cx;
            if (height != nullptr)
                *height = cy;
        }
    }
    if (section != nullptr)
        DeleteObject(section);
    // Release comes before DeleteDC because it selects the earlier font back into this DC.
    font.Release();
    DeleteDC(dc);
    return mask;
}

// A time of 0 means now. The result is in local time and belongs to the caller, who frees it with
// std::free.
OverlayMask *RenderClockMask(time_t t, int *width, int *height)
{
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    if (t == 0)
        t = std::time(nullptr);
    struct tm local{};
    localtime_r(&t, &local);
    char time_line[32], date_line[32];
    std::strftime(time_line, sizeof(time_line), "%H:%M:%S", &local);
    std::strftime(date_line, sizeof(date_line), "%Y-%m-%d", &local);
    return RenderClockLines(date_line, time_line, width, height);
}

// Returns null with both sizes 0 unless both lines could be rendered. The result is as wide as the
// wider line and as high as both together.
OverlayMask *RenderClockLines(const char *date_line, const char *time_line, int *width, int *height)
{
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    int tw = 0, th = 0, dw = 0, dh = 0;
    OverlayMask *time_mask = RenderTextMask(time_line, &tw, &th);
    OverlayMask *date_mask = RenderTextMask(date_line, &dw, &dh);
    OverlayMask *mask = nullptr;
    int w = tw > dw ? tw : dw, h = th + dh;
    if (time_mask != nullptr && date_mask != nullptr)
        mask = static_cast<OverlayMask *>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h)));
    if (mask != nullptr) {
        std::memset(mask, OVERLAY_TRANSPARENT, static_cast<size_t>(w) * static_cast<size_t>(h));
        /* The date, transparent bytes included, five rows into the time's top. */
        for (int i = 0; i < dh; ++i) {
            int row = i + dh - 5;
            if (row < 0 || row >= h)
                continue;
            std::memcpy(mask + static_cast<size_t>(row) * w, date_mask + static_cast<size_t>(i) * dw,
                        static_cast<size_t>(dw));
        }
        /* The time's opaque bytes, right-aligned in the bottom rows. */
        for (int i = 0; i < th; ++i)
            for (int j = 0; j < tw; ++j) {
                BYTE v = time_mask[static_cast<size_t>(i) * tw + j];
                if (v != OVERLAY_TRANSPARENT)
                    mask[static_cast<size_t>(i) * w + (w - tw + j)] = v;
            }
        if (width != nullptr)
            *width = w;
        if (height != nullptr)
            *height = h;
    }
    std::free(time_mask);
    std::free(date_mask);
    return mask;
}

/* ---- stamping ---- */

void StampMask(BYTE *frame, size_t size, int width, int height, size_t stride, int pixel_bytes, int value_bytes,
               const OverlayMask *mask, int mask_width, int mask_height, int first_row, int row_step, int first_column)
{
    if (frame == nullptr || mask == nullptr || width <= 0 || height <= 0)
        return;
    for (int i = 0; i < mask_height; ++i) {
        const long row = first_row + static_cast<long>(i) * row_step;
        if (row < 0 || row >= height)
            continue; /* a mask taller than the frame: only its rows inside are written */
        for (int j = 0; j < mask_width; ++j) {
            const long col = static_cast<long>(first_column) + j;
            const BYTE v = mask[static_cast<size_t>(i) * mask_width + j];
            if (col < 0 || col >= width || v == OVERLAY_TRANSPARENT)
                continue; /* a mask wider than the frame: only its columns inside */
            // pixel_bytes is the distance between pixels and value_bytes the number of bytes set
            // to the mask value in each, so a format can leave part of a pixel untouched. The
            // check against size also covers a stride that does not fit the buffer.
            const size_t at = static_cast<size_t>(row) * stride + static_cast<size_t>(col) * pixel_bytes;
            if (at + value_bytes > size)
                continue;
            std::memset(frame + at, v, static_cast<size_t>(value_bytes));
        }
    }
}

// In a bottom-up frame y counts down from the top edge: with height 288, y = 10 and an 18-row
// mask, the label takes memory rows 260 to 277.
void StampLabel(BYTE *frame, int width, int height, const OverlayMask *mask, int mask_width, int mask_height, int x,
                int y)
{
    if (frame == nullptr || mask == nullptr || width <= 0 || height <= 0 || height < y || width < x)
        return;
    StampMask(frame, FrameBytes(width, height), width, height, static_cast<size_t>(width) * 3, 3, 3, mask, mask_width,
              mask_height, height - y - mask_height, 1, x);
}

// Places the mask from memory row y upwards, against the right edge: with width 352, an 80-column
// mask and x = 0 it covers columns 272 to 351.
void StampClock(BYTE *frame, int width, int height, const OverlayMask *mask, int mask_width, int mask_height, int x,
                int y)
{
    if (frame == nullptr || mask == nullptr || width <= 0 || height <= 0 || height < y || width < x)
        return;
    StampMask(frame, FrameBytes(width, height), width, height, static_cast<size_t>(width) * 3, 3, 3, mask, mask_width,
              mask_height, y, 1, width - mask_width + x);
}

/* ---- the table ---- */

void BuildChannelOverlays(const char *const *descriptions, int width, int height)
{
    FreeChannelOverlays();
    if (width <= 0 || height <= 0)
        return;
    table_width = width;
    table_height = height;
    int cw = 0, ch = 0;
    OverlayMask *clock = RenderClockMask(0, &cw, &ch);
    for (int channel = 0; channel < kChannels; ++channel) {
        ChannelOverlay &o = table[channel];
        o.frame = static_cast<BYTE *>(std::calloc(FrameBytes(width, height), 1));
        SetLabelText(channel, descriptions != nullptr ? descriptions[channel] : nullptr);
        RenderLabel(channel);
        o.clock_mask = clock;
        o.clock_width = cw;
        o.clock_height = ch;
    }
}

void FreeChannelOverlays()
{
    // Freed through entry 0 only, as the other entries hold the same pointer. Before the first
    // build the static table is all null, which std::free accepts.
    std::free(table[0].clock_mask);
    for (ChannelOverlay &o : table) {
        std::free(o.frame);
        std::free(o.label_mask);
        std::memset(&o, 0, sizeof(o));
    }
    table_width = table_height = 0;
}

ChannelOverlay *GetChannelOverlay(int channel)
{
    return channel >= 0 && channel < kChannels ? &table[channel] : nullptr;
}

// Skips the four-character "CHn " prefix and returns a pointer into the table, so the text changes
// with the next SetChannelLabel. A cleared entry gives an empty string.
const char *ChannelLabelText(int channel)
{
    if (channel < 0 || channel >= kChannels)
        return "";
    const char *label = table[channel].label;
    const size_t prefix = std::strlen("CH1 ");
    return std::strlen(label) >= prefix ? label + prefix : "";
}

void SetChannelLabel(const char *text, int channel)
{
    if (channel < 0 || channel >= kChannels)
        return;
    SetLabelText(channel, text);
    RenderLabel(channel);
}

// The old mask is freed only after all four entries point to the new one. If rendering fails they
// hold null, and DrawChannelOverlay then stamps just the label.
void UpdateClockMasks(time_t t)
{
    int cw = 0, ch = 0;
    OverlayMask *clock = RenderClockMask(t, &cw, &ch);
    OverlayMask *previous = table[0].clock_mask;
    for (ChannelOverlay &o : table) {
        o.clock_mask = clock;
        o.clock_width = cw;
        o.clock_height = ch;
    }
    std::free(previous);
}

// Writes into the caller's frame first and copies the marked result to the stored frame last. That
// copy is made only when both masks exist; otherwise the stored frame keeps its earlier content.
void DrawChannelOverlay(BYTE *frame, int channel, int x, int y, int width, int height)
{
    if (frame == nullptr || !FrameFits(channel, width, height))
        return;
    ChannelOverlay &o = table[channel];
    if (o.label_mask == nullptr)
        return;
    StampLabel(frame, width, height, o.label_mask, o.label_width, o.label_height, x, y);
    if (o.clock_mask == nullptr)
        return;
    StampClock(frame, width, height, o.clock_mask, o.clock_width, o.clock_height, x, y);
    std::memcpy(o.frame, frame, FrameBytes(width, height));
}

void StoreChannelFrame(const BYTE *frame, int channel, int, int, int width, int height)
{
    if (frame == nullptr || !FrameFits(channel, width, height))
        return;
    std::memcpy(table[channel].frame, frame, FrameBytes(width, height));
}

// Does not compare the size with the table, so buffer must hold width x height x 3 bytes.
// ShowState passes the channel's own stored frame here.
void DrawChannelLabel(BYTE *buffer, int channel, int x, int y, int width, int height)
{
    if (channel < 0 || channel >= kChannels)
        return;
    const ChannelOverlay &o = table[channel];
    StampLabel(buffer, width, height, o.label_mask, o.label_width, o.label_height, x, y);
}

void BlankChannelFrames(BYTE channels, int width, int height) { ShowState(channels, true, nullptr, width, height); }
// Takes the channels whose bit is clear, unlike the other state functions: channels = 5 marks CH2
// and CH4 as closed.
void ShowClosedChannels(BYTE channels, int width, int height) { ShowState(channels, false, "Close", width, height); }
void ShowManualChannels(BYTE channels, int width, int height) { ShowState(channels, true, "Manual", width, height); }
void ShowNoSignalChannels(BYTE channels, int width, int height) { ShowState(channels, true, "No Signal", width, height); }
void ShowLostSignalChannels(BYTE channels, int width, int height)
{
    ShowState(channels, true, "Lost Signal", width, height);
}

// Draws into the channel's stored frame, not a live one. The icon is 22 x 23 pixels of three bytes
// without row padding and lands on columns 7 to 28 and memory rows 7 to 29, cut off at the frame's
// edges.
void DrawSnapIcon(const BYTE *icon, int channel, int, int, int width, int height)
{
    if (icon == nullptr || !FrameFits(channel, width, height))
        return;
    BYTE *frame = table[channel].frame;
    for (int r = 0; r < kIconHeight; ++r) {
        int row = kIconOffset + r;
        if (row >= height)
            break;
        for (int c = 0; c < kIconWidth; ++c) {
            int col = kIconOffset + c;
            if (col >= width)
                break;
            const BYTE *p = icon + (static_cast<size_t>(r) * kIconWidth + c) * 3;
            if (p[0] <= 5 && p[1] <= 5 && p[2] >= 250)
                continue; /* pure red is transparent */
            BYTE *q = frame + (static_cast<size_t>(row) * width + col) * 3;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
}
