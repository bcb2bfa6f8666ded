/* Overlay masks and frame annotation: text rendered once into a byte mask
 * (128 transparent, 0 outline, 255 text; rows bottom-up, width bytes a row),
 * stamped into RGB24 frames on every frame tick; the per-channel overlay
 * table with the frame copies the video panes show. Uses the drawing layer
 * only (no window system), so the title filter can render the same masks
 * inside any pipeline. */
#ifndef VISTREL_ENGINE_OVERLAY_H
#define VISTREL_ENGINE_OVERLAY_H

#include <ctime>

#include "ui/wingdi.h"

/* A mask's bytes; the width and height travel beside the pointer. Masks are
 * allocated with malloc and freed by whoever receives them, with free. */
typedef BYTE OverlayMask;

#define OVERLAY_TRANSPARENT 128
#define OVERLAY_OUTLINE 0
#define OVERLAY_TEXT 255

struct ChannelOverlay {
    BYTE *frame;          /* width x height x 3 bytes, RGB24 bottom-up: what the channel's pane shows */
    char label[512];      /* "CH1 " to "CH4 " and a description or a state word */
    OverlayMask *label_mask;
    int label_width, label_height;
    OverlayMask *clock_mask; /* shared by the four records */
    int clock_width, clock_height;
};

/* The font of the masks: a LOGFONT with the renderer's defaults, created,
 * selected into a context and released. */
class COverlayFont {
public:
    COverlayFont();
    ~COverlayFont();
    COverlayFont(const COverlayFont &) = delete;
    COverlayFont &operator=(const COverlayFont &) = delete;
    /* Height -18, weight 700, proof quality, variable pitch, roman family, "Times New Roman". */
    void SetDefaults();
    /* Releases any font, copies the face name and creates the font. */
    BOOL Create(const char *face);
    void Select(HDC dc);
    void Release();
    LOGFONT m_logfont;

private:
    HDC m_dc = nullptr;
    HFONT m_font = nullptr;
    HGDIOBJ m_previous = nullptr;
};

/* The text drawn in the overlay font ("Arial") as a mask of its extent;
 * NULL (and 0 x 0) when no drawing context can be made or the text is empty. */
OverlayMask *RenderTextMask(const char *text, int *width, int *height);
/* The date ("%Y-%m-%d") over the time ("%H:%M:%S", right-aligned) of the
 * local time t, or now when t is 0; the two lines overlap by 5 rows. */
OverlayMask *RenderClockMask(time_t t, int *width, int *height);
/* The same for two lines formatted by the caller. */
OverlayMask *RenderClockLines(const char *date_line, const char *time_line, int *width, int *height);

/* The table. The frame copies have the size the table is built with; the
 * operations refuse frames of another size. */
void BuildChannelOverlays(const char *const *descriptions, int width, int height);
void FreeChannelOverlays();
ChannelOverlay *GetChannelOverlay(int channel);
/* The text of a channel's label after its "CH1 " prefix: the description, or
 * the state word the label shows ("" for no channel). */
const char *ChannelLabelText(int channel);
void SetChannelLabel(const char *text, int channel);
void UpdateClockMasks(time_t t = 0);
void DrawChannelOverlay(BYTE *frame, int channel, int x, int y, int width, int height);
void StoreChannelFrame(const BYTE *frame, int channel, int x, int y, int width, int height);
void DrawChannelLabel(BYTE *buffer, int channel, int x, int y, int width, int height);
void BlankChannelFrames(BYTE channels, int width, int height);
void ShowClosedChannels(BYTE channels, int width, int height);
void ShowManualChannels(BYTE channels, int width, int height);
void ShowNoSignalChannels(BYTE channels, int width, int height);
void ShowLostSignalChannels(BYTE channels, int width, int height);
/* The 22 x 23 snapshot icon (B, G, R top-down) at 7, 7 of the channel's
 * frame copy; pure red (blue and green at most 5, red at least 250) is
 * transparent. */
void DrawSnapIcon(const BYTE *icon, int channel, int x, int y, int width, int height);

/* Stamping a mask into an RGB24 bottom-up frame: every byte other than 128
 * goes to B, G and R. A label's top-left corner sits at display point (x, y);
 * a clock's bottom-right corner at the frame's bottom-right corner moved by
 * (x, y). Only the rows and columns inside the frame are written. */
void StampLabel(BYTE *frame, int width, int height, const OverlayMask *mask, int mask_width, int mask_height, int x,
                int y);
void StampClock(BYTE *frame, int width, int height, const OverlayMask *mask, int mask_width, int mask_height, int x,
                int y);
/* Stamping a mask into any packed frame of `size` bytes: mask row i goes to
 * frame row first_row + i * row_step (rows `stride` bytes apart), mask
 * column j to pixel first_column + j (pixels `pixel_bytes` apart); every
 * byte other than 128 goes into the pixel's first `value_bytes` bytes. Only
 * the rows and columns inside the frame, and bytes inside `size`, are
 * written. */
void StampMask(BYTE *frame, size_t size, int width, int height, size_t stride, int pixel_bytes, int value_bytes,
               const OverlayMask *mask, int mask_width, int mask_height, int first_row, int row_step, int first_column);

#endif
