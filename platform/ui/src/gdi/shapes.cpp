/* Pixels, lines, rectangles, rounded shapes, edges, gradients and text in
 * rectangles. Shapes cover the pixels [left, right) x [top, bottom); pens
 * draw inside the shape's outline whatever their style (PS_INSIDEFRAME). */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gdi_internal.h"

namespace orv::gdi {

namespace {

// Colours are turned into the surface's raw form once per shape or line, because Surface::RawOf
// may have to search a palette. Without a target surface the result is 0.
uint32_t RawColor(Dc &dc, COLORREF color)
{
    Surface *s = dc.TargetSurface();
    return s != nullptr ? s->RawOf(color) : 0;
}

// Maps the top-left corner through Dc::Device and carries width and height over unchanged, so
// logical and device units have the same size here. The text clips in DrawText and ExtTextOut are
// built the same way.
RECT DeviceRect(Dc &dc, const RECT &r)
{
    POINT a = dc.Device(r.left, r.top);
    return RECT{a.x, a.y, a.x + (r.right - r.left), a.y + (r.bottom - r.top)};
}

// Takes device coordinates and does not report the change, so the caller has to call Touched
// itself, as FillRectRaw does. A rectangle with bottom <= top runs no rows.
void FillDevice(Dc &dc, const RECT &d, uint32_t raw)
{
    for (int y = d.top; y < d.bottom; ++y)
        dc.FillSpan(y, d.left, d.right, raw);
}

// A missing pen and a PS_NULL pen count alike, so callers may test the selected pen without a null
// check of their own.
bool PenVisible(const Pen *pen) { return pen != nullptr && pen->pen.lopnStyle != PS_NULL; }
bool BrushVisible(const Brush *brush) { return brush != nullptr && brush->brush.lbStyle != BS_NULL; }

/* A shape given per row: fills its inside with the brush and a band of the
 * pen's width along its outline with the pen. */
template <class RowSpan>
void DrawShape(Dc &dc, const RECT &logical, RowSpan row_span)
{
    // Empty or reversed rectangles return before row_span is called, so the row callbacks can rely
    // on at least one row and a positive width.
    RECT d = DeviceRect(dc, logical);
    Pen *pen = dc.state.pen;
    Brush *brush = dc.state.brush;
    // Width 0 means the thinnest pen and is raised to 1. An invisible pen gives 0, which makes the
    // border test below run no rounds, so the brush takes the whole shape.
    int pw = PenVisible(pen) ? std::max<LONG>(1, pen->pen.lopnWidth.x) : 0;
    uint32_t pen_raw = pen != nullptr ? RawColor(dc, pen->pen.lopnColor) : 0;
    uint32_t brush_raw = brush != nullptr ? RawColor(dc, brush->brush.lbColor) : 0;
    int rows = d.bottom - d.top;
    if (rows <= 0 || d.right <= d.left)
        return;
    // The spans of all rows are worked out before any pixel is drawn, since the border test looks
    // up and down as well as sideways. row_span speaks logical coordinates; the stored pairs are
    // device x, first inclusive, second exclusive.
    std::vector<std::pair<int, int>> spans(static_cast<size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        int x0, x1;
        row_span(logical.top + y, x0, x1);
        spans[static_cast<size_t>(y)] = {x0 - logical.left + d.left, x1 - logical.left + d.left};
    }
    // The row test has to come first: it keeps y - d.top a valid index into spans when the border
    // test reaches above or below the shape.
    auto inside = [&](int x, int y) {
        if (y < d.top || y >= d.bottom)
            return false;
        const auto &s = spans[static_cast<size_t>(y - d.top)];
        return x >= s.first && x < s.second;
    };
    for (int y = d.top; y < d.bottom; ++y) {
        const auto &s = spans[static_cast<size_t>(y - d.top)];
        for (int x = s.first; x < s.second; ++x) {
            bool border = false;
            // A pixel belongs to the border if a step of 1 to pw pixels left, right, up or down
            // leaves the shape. With a span of 0 to 10 and pw 2, columns 0, 1, 8 and 9 are border
            // on a middle row. The band thus grows inwards and no pixel outside the spans is
            // touched.
            for (int k = 1; k <= pw && !border; ++k)
                border = !inside(x - k, y) || !inside(x + k, y) || !inside(x, y - k) || !inside(x, y + k);
            if (border)
                dc.Put(x, y, pen_raw);
            else if (BrushVisible(brush))
                dc.Put(x, y, brush_raw);
        }
    }
    dc.Touched(d);
}

// Bresenham's algorithm in device coordinates; dy is kept negative so that one error term serves
// both axes. The end point is left out, and a line whose ends coincide draws nothing. The caller
// reports the touched area.
void Line(Dc &dc, int x0, int y0, int x1, int y1, uint32_t raw, int width)
{
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // The pen is a square around the current point, with the spare pixel of an even width to the
    // right and below: width 3 gives lo 1 and hi 1, width 4 gives lo 1 and hi 2.
    int lo = (width - 1) / 2, hi = width / 2;
    while (!(x0 == x1 && y0 == y1)) {
        for (int yy = y0 - lo; yy <= y0 + hi; ++yy)
            for (int xx = x0 - lo; xx <= x0 + hi; ++xx)
                dc.Put(xx, yy, raw);
        // e2 is taken before either correction, so both tests see the same error and a diagonal
        // step can move x and y in one round.
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

/* One line of text prepared for drawing: prefixes removed, the underlined
 * character's byte offset kept. */
struct TextLine {
    std::string text;
    // Byte offset into text, after the prefixes are gone; -1 means no underline. DrawGlyphs
    // compares it with the offset of a character's first byte, so it must not be counted in
    // characters.
    int underline = -1;
    int width = 0;
};

// "Save &As" becomes "Save As" with underline 5, and "A&&B" becomes "A&B" with none. The first
// marked character wins. DT_HIDEPREFIX still removes the marks but records no underline, while
// DT_NOPREFIX keeps the text as it is.
TextLine Prefixed(const std::string &raw, UINT format)
{
    TextLine line;
    if (format & DT_NOPREFIX) {
        line.text = raw;
        return line;
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&' && i + 1 < raw.size()) {
            ++i;
            if (raw[i] != '&' && !(format & DT_HIDEPREFIX) && line.underline < 0)
                line.underline = static_cast<int>(line.text.size());
        } else if (raw[i] == '&') {
            // A lone '&' at the very end has no character to mark and is dropped.
            continue;
        }
        line.text += raw[i];
    }
    return line;
}

// MeasureText zeroes the size before it looks for the font, so a font that cannot be resolved
// gives width 0.
int Width(Font *font, const std::string &text)
{
    SIZE size{0, 0};
    MeasureText(font, text.data(), static_cast<int>(text.size()), size);
    return size.cx;
}

// Splits text into paragraphs, wraps them if asked, then measures the finished lines. Empty text
// still gives one empty line, so DrawText counts one line height for it.
std::vector<TextLine> Layout(Font *font, const std::string &text, UINT format, int width)
{
    std::vector<std::string> paragraphs;
    // Line breaks are removed with nothing in their place, so "a\nb" becomes "ab". The flag also
    // overrides DT_WORDBREAK further down.
    if (format & DT_SINGLELINE) {
        std::string one;
        for (char c : text)
            if (c != '\r' && c != '\n')
                one += c;
        paragraphs.push_back(one);
    } else {
        std::string current;
        for (char c : text) {
            if (c == '\r')
                continue;
            if (c == '\n') {
                paragraphs.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        // The text after the last '\n' is a paragraph even when empty: "a\n" gives two lines, the
        // second one blank.
        paragraphs.push_back(current);
    }
    std::vector<TextLine> lines;
    for (const std::string &paragraph : paragraphs) {
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
            lines.push_back(Prefixed(paragraph, format));
            continue;
        }
        /* Words are broken at blanks; a word wider than the rectangle stands alone. */
        std::string current;
        size_t i = 0;
        bool any = false;
        while (i < paragraph.size()) {
            size_t end = paragraph.find(' ', i);
            if (end == std::string::npos)
                end = paragraph.size();
            std::string word = paragraph.substr(i, end - i);
            // An empty current adds no blank, so blanks at the start of a paragraph vanish, while
            // repeated blanks between words on one line are kept.
            std::string candidate = current.empty() ? word : current + " " + word;
            // The candidate is measured without its prefixes, as it will be drawn. With words 10
            // wide, blanks 5 and a width of 25, two words fit exactly and the third starts a new
            // line. An empty current skips the test, so a too wide word is accepted and the loop
            // still moves on.
            if (!current.empty() && Width(font, Prefixed(candidate, format).text) > width) {
                lines.push_back(Prefixed(current, format));
                current = word;
            } else {
                current = candidate;
            }
            any = true;
            i = end + 1;
        }
        if (any || paragraph.empty())
            lines.push_back(Prefixed(current, format));
    }
    // Widths are taken once the lines are final; DrawText needs them for alignment, opaque
    // backgrounds and DT_CALCRECT.
    for (TextLine &line : lines)
        line.width = Width(font, line.text);
    return lines;
}

} // namespace

// Takes a logical rectangle and a COLORREF, and does the conversion to device coordinates and raw
// pixels itself. Do not pass it a rectangle that has already gone through Device, or the offset is
// applied twice.
void FillRectRaw(Dc &dc, const RECT &logical, COLORREF color)
{
    RECT d = DeviceRect(dc, logical);
    FillDevice(dc, d, RawColor(dc, color));
    dc.Touched(d);
}

} // namespace orv::gdi

using namespace orv::gdi;

extern "C" {

int FillRect(HDC handle, const RECT *rect, HBRUSH brush_handle)
{
    Dc *dc = AsDc(handle);
    Brush *brush = BrushOf(brush_handle);
    if (dc == nullptr || rect == nullptr || brush == nullptr)
        return 0;
    // A null-style brush is a valid argument that paints nothing, so the call still reports
    // success.
    if (BrushVisible(brush))
        FillRectRaw(*dc, *rect, brush->brush.lbColor);
    return 1;
}

int FrameRect(HDC handle, const RECT *rect, HBRUSH brush_handle)
{
    Dc *dc = AsDc(handle);
    Brush *brush = BrushOf(brush_handle);
    if (dc == nullptr || rect == nullptr || brush == nullptr)
        return 0;
    if (IsRectEmpty(rect) || !BrushVisible(brush))
        return 1;
    const RECT &r = *rect;
    COLORREF c = brush->brush.lbColor;
    // The four strips lie inside the rectangle and overlap at the corners, which is harmless as
    // they share one colour. A rectangle one pixel high has its top and bottom strips on the same
    // row.
    FillRectRaw(*dc, RECT{r.left, r.top, r.right, r.top + 1}, c);
    FillRectRaw(*dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, c);
    FillRectRaw(*dc, RECT{r.left, r.top, r.left + 1, r.bottom}, c);
    FillRectRaw(*dc, RECT{r.right - 1, r.top, r.right, r.bottom}, c);
    return 1;
}

BOOL InvertRect(HDC handle, const RECT *rect)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || rect == nullptr)
        return FALSE;
    // DSTINVERT depends on the destination alone, so the selected brush has no part in the result,
    // and a second call with the same rectangle undoes the first.
    return PatBlt(handle, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

BOOL DrawFocusRect(HDC handle, const RECT *rect)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || rect == nullptr)
        return FALSE;
    Surface *s = dc->TargetSurface();
    if (s == nullptr || IsRectEmpty(rect))
        return TRUE;
    RECT d{rect->left + dc->state.viewport.x, rect->top + dc->state.viewport.y, rect->right + dc->state.viewport.x,
           rect->bottom + dc->state.viewport.y};
    // Writable takes device coordinates, while Surface::Get and Set want surface coordinates; the
    // target's origin is the difference. The same pair of offsets appears in GetPixel and
    // DrawGlyphs.
    int ox = dc->target ? dc->target->origin.x : 0, oy = dc->target ? dc->target->origin.y : 0;
    auto flip = [&](int x, int y) {
        // Pixels with an even x + y are inverted, which gives the dotted look. As this is an
        // exclusive or, drawing the same rectangle again removes it. Writable must be asked first
        // because Surface::Get and Set check no bounds.
        if (((x + y) & 1) == 0 && dc->Writable(x, y))
            s->Set(x + ox, y + oy, s->Get(x + ox, y + oy) ^ s->RawMask());
    };
    for (int x = d.left; x < d.right; ++x) {
        flip(x, d.top);
        // A rectangle one pixel high would otherwise have its single row flipped twice and show
        // nothing. The check on d.right below does the same for a width of one.
        if (d.bottom - 1 > d.top)
            flip(x, d.bottom - 1);
    }
    // Starts below the top row and stops above the bottom row: those rows already hold the
    // corners, and a second flip would erase them.
    for (int y = d.top + 1; y < d.bottom - 1; ++y) {
        flip(d.left, y);
        if (d.right - 1 > d.left)
            flip(d.right - 1, y);
    }
    dc->Touched(d);
    return TRUE;
}

BOOL DrawEdge(HDC handle, LPRECT rect, UINT edge, UINT flags)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || rect == nullptr)
        return FALSE;
    RECT r = *rect;
    // Draws one ring and then shrinks r on the flagged sides, so the next call lands one pixel
    // further in. Bottom and right are painted after top and left and therefore own the top-right
    // and bottom-left corners. The shrinking waits until all four strips are drawn, because they
    // share the same r.
    auto sides = [&](COLORREF top_left, COLORREF bottom_right) {
        if (flags & BF_TOP)
            FillRectRaw(*dc, RECT{r.left, r.top, r.right, r.top + 1}, top_left);
        if (flags & BF_LEFT)
            FillRectRaw(*dc, RECT{r.left, r.top, r.left + 1, r.bottom}, top_left);
        if (flags & BF_BOTTOM)
            FillRectRaw(*dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
        if (flags & BF_RIGHT)
            FillRectRaw(*dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottom_right);
        if (flags & BF_TOP)
            ++r.top;
        if (flags & BF_LEFT)
            ++r.left;
        if (flags & BF_BOTTOM)
            --r.bottom;
        if (flags & BF_RIGHT)
            --r.right;
    };
    // If both the raised and the sunken bit of a ring are set, raised wins. The outer ring has to
    // come before the inner one, since r carries the position from one to the next.
    if (edge & BDR_RAISEDOUTER)
        sides(GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    else if (edge & BDR_SUNKENOUTER)
        sides(GetSysColor(COLOR_3DSHADOW), GetSysColor(COLOR_3DHILIGHT));
    if (edge & BDR_RAISEDINNER)
        sides(GetSysColor(COLOR_3DHILIGHT), GetSysColor(COLOR_3DSHADOW));
    else if (edge & BDR_SUNKENINNER)
        sides(GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
    // r is now what the rings left over: 0,0,10,10 with both rings on all four sides leaves
    // 2,2,8,8. BF_MIDDLE fills that area, and BF_ADJUST hands it back; otherwise the caller's
    // rectangle stays unchanged.
    if (flags & BF_MIDDLE)
        FillRectRaw(*dc, r, GetSysColor(COLOR_3DFACE));
    if (flags & BF_ADJUST)
        *rect = r;
    return TRUE;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return CLR_INVALID;
    POINT p = dc->Device(x, y);
    if (!dc->Writable(p.x, p.y))
        return CLR_INVALID;
    Surface *s = dc->TargetSurface();
    uint32_t raw = s->RawOf(color);
    dc->Put(p.x, p.y, raw);
    dc->Touched(RECT{p.x, p.y, p.x + 1, p.y + 1});
    // Returns the colour the surface really holds, which may differ from the one asked for. At 16
    // bits per pixel a channel of 100 is stored as 12 and comes back as 99.
    return s->ColorOf(raw);
}

COLORREF GetPixel(HDC handle, int x, int y)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return CLR_INVALID;
    POINT p = dc->Device(x, y);
    Surface *s = dc->TargetSurface();
    // Reading uses the same test as writing, so a pixel this context may not write gives
    // CLR_INVALID. DrawState relies on that value to skip such pixels.
    if (s == nullptr || !dc->Writable(p.x, p.y))
        return CLR_INVALID;
    int ox = dc->target ? dc->target->origin.x : 0, oy = dc->target ? dc->target->origin.y : 0;
    return s->ColorOf(s->Get(p.x + ox, p.y + oy));
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT old)
{
    // The position is kept in logical coordinates and mapped when LineTo draws, so a change of
    // origin in between also moves the start of the next line.
    return ExchangePoint(handle, &DcState::position, x, y, old);
}

BOOL LineTo(HDC handle, int x, int y)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return FALSE;
    Pen *pen = dc->state.pen;
    POINT a = dc->Device(dc->state.position.x, dc->state.position.y);
    POINT b = dc->Device(x, y);
    if (PenVisible(pen)) {
        int w = std::max<LONG>(1, pen->pen.lopnWidth.x);
        Line(*dc, a.x, a.y, b.x, b.y, RawColor(*dc, pen->pen.lopnColor), w);
        // The area is widened by the full pen width on all sides, which is more than the pen
        // square needs, plus one because right and bottom are exclusive.
        dc->Touched(RECT{std::min(a.x, b.x) - w, std::min(a.y, b.y) - w, std::max(a.x, b.x) + w + 1,
                         std::max(a.y, b.y) + w + 1});
    }
    // The position moves even if the pen is invisible. As Line leaves out the end point, the next
    // LineTo starts on a pixel this one has not drawn.
    dc->state.position = POINT{x, y};
    return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return FALSE;
    if (!PenVisible(dc->state.pen)) {
        /* Without a pen the filled area is one pixel smaller on the right and bottom. */
        if (BrushVisible(dc->state.brush))
            FillRectRaw(*dc, RECT{left, top, right - 1, bottom - 1}, dc->state.brush->brush.lbColor);
        return TRUE;
    }
    RECT r{left, top, right, bottom};
    // All rows have the same span, so DrawShape yields a plain frame of the pen's width with the
    // brush inside.
    DrawShape(*dc, r, [&](int, int &x0, int &x1) {
        x0 = left;
        x1 = right;
    });
    return TRUE;
}

BOOL RoundRect(HDC handle, int left, int top, int right, int bottom, int w, int h)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return FALSE;
    // RoundRectRow gives the span of one row in logical coordinates; DrawShape does the mapping to
    // the device, the pen band and the fill.
    DrawShape(*dc, RECT{left, top, right, bottom}, [&](int y, int &x0, int &x1) {
        RoundRectRow(left, top, right, bottom, w, h, y, x0, x1);
    });
    return TRUE;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom)
{
    // Corners as wide and high as the whole rectangle meet in the middle and leave no straight
    // sides, which makes the outline an ellipse.
    return RoundRect(handle, left, top, right, bottom, right - left, bottom - top);
}

BOOL GradientFill(HDC handle, TRIVERTEX *vertices, ULONG vertex_count, void *mesh, ULONG mesh_count, ULONG mode)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || vertices == nullptr || mesh == nullptr ||
        (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V))
        return FALSE;
    const GRADIENT_RECT *rects = static_cast<const GRADIENT_RECT *>(mesh);
    for (ULONG m = 0; m < mesh_count; ++m) {
        // Indices are checked as each rectangle is reached, so a bad one returns FALSE with the
        // earlier rectangles already painted.
        if (rects[m].UpperLeft >= vertex_count || rects[m].LowerRight >= vertex_count)
            return FALSE;
        const TRIVERTEX &a = vertices[rects[m].UpperLeft];
        const TRIVERTEX &b = vertices[rects[m].LowerRight];
        // One strip is drawn per pixel along the gradient. Vertices in reversed order give no
        // steps, and that rectangle is skipped without failing the call.
        int steps = mode == GRADIENT_FILL_RECT_H ? b.x - a.x : b.y - a.y;
        if (steps <= 0)
            continue;
        for (int i = 0; i < steps; ++i) {
            auto mix = [&](USHORT c0, USHORT c1) {
                // Channels have 16 bits and are cut to 8 at the end. Red from 0 to 0xFF00 in 4
                // steps gives 0, 63, 127 and 191: the first strip has the start colour, the last
                // stops one step short of the end. The signed 64-bit difference allows falling
                // channels and keeps the product from overflowing.
                return static_cast<int>((c0 + (static_cast<long long>(c1) - c0) * i / steps) >> 8);
            };
            COLORREF c = RGB(mix(a.Red, b.Red), mix(a.Green, b.Green), mix(a.Blue, b.Blue));
            RECT line = mode == GRADIENT_FILL_RECT_H ? RECT{a.x + i, a.y, a.x + i + 1, b.y}
                                                     : RECT{a.x, a.y + i, b.x, a.y + i + 1};
            FillRectRaw(*dc, line, c);
        }
    }
    return TRUE;
}

int DrawText(HDC handle, LPCSTR text, int length, LPRECT rect, UINT format)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || text == nullptr || rect == nullptr)
        return 0;
    std::string s(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    Font *font = dc->state.font != nullptr ? dc->state.font : DefaultFont();
    // Zeroed because FontMetrics leaves it alone on failure; the line height is then 0 and the
    // call returns 0.
    TEXTMETRIC tm{};
    FontMetrics(font, tm);
    int line_height = tm.tmHeight;
    std::vector<TextLine> lines = Layout(font, s, format, rect->right - rect->left);
    int total = line_height * static_cast<int>(lines.size());
    // Measures without drawing. The width passed in still decides where DT_WORDBREAK wraps; left
    // and top stay, and right and bottom are set from the widest line and the total height.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const TextLine &line : lines)
            widest = std::max(widest, line.width);
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        // Vertical placement applies to single lines alone. For top 10, bottom 40 and a height of
        // 16, y is 17, leaving 7 pixels above and below.
        if (format & DT_VCENTER)
            y = (rect->top + rect->bottom - line_height) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - line_height;
    }
    if (!(format & DT_NOCLIP)) {
        POINT a = dc->Device(rect->left, rect->top);
        // Set in device coordinates before the first fill, so that opaque backgrounds are clipped
        // along with the glyphs. It must be reset before returning, or later drawing on this
        // context would stay clipped.
        dc->draw_clip = RECT{a.x, a.y, a.x + rect->right - rect->left, a.y + rect->bottom - rect->top};
    }
    for (const TextLine &line : lines) {
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - line.width) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - line.width;
        // DrawGlyphs expects device coordinates but FillRectRaw logical ones, so x and y are kept
        // beside p. The background has to be painted before the glyphs it lies under.
        POINT p = dc->Device(x, y);
        if (dc->state.bk_mode == OPAQUE)
            FillRectRaw(*dc, RECT{x, y, x + line.width, y + line_height}, dc->state.background);
        DrawGlyphs(*dc, font, p.x, p.y, line.text.data(), static_cast<int>(line.text.size()), false, line.underline);
        y += line_height;
    }
    dc->draw_clip.reset();
    return total;
}

BOOL DrawState(HDC handle, HBRUSH, DRAWSTATEPROC, LPARAM data, WPARAM wparam, int x, int y, int w, int h,
               UINT flags)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return FALSE;
    UINT kind = flags & 0x000F;
    bool disabled = (flags & DSS_DISABLED) != 0;
    if (kind == DST_TEXT || kind == DST_PREFIXTEXT) {
        LPCSTR text = reinterpret_cast<LPCSTR>(data);
        if (text == nullptr)
            return FALSE;
        // A length of 0 in wparam means that the text ends at its NUL.
        int length = wparam != 0 ? static_cast<int>(wparam) : static_cast<int>(std::strlen(text));
        UINT format = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOCLIP | (kind == DST_TEXT ? DT_NOPREFIX : 0);
        // The disabled look draws the text twice, one pixel apart. In opaque mode the second pass
        // would paint its background over the first. Mode and colour are put back at the end.
        int mode = SetBkMode(handle, TRANSPARENT);
        COLORREF color = GetTextColor(handle);
        if (disabled) {
            RECT shifted{x + 1, y + 1, x + 1 + w, y + 1 + h};
            SetTextColor(handle, GetSysColor(COLOR_3DHILIGHT));
            DrawText(handle, text, length, &shifted, format);
            SetTextColor(handle, GetSysColor(COLOR_3DSHADOW));
        }
        RECT place{x, y, x + w, y + h};
        DrawText(handle, text, length, &place, format);
        SetTextColor(handle, color);
        SetBkMode(handle, mode);
        return TRUE;
    }
    if (kind == DST_BITMAP) {
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(data);
        BITMAP info{};
        if (GetObject(bitmap, sizeof(info), &info) == 0)
            return FALSE;
        // A zero width or height stands for the bitmap's own size.
        if (w == 0)
            w = info.bmWidth;
        if (h == 0)
            h = info.bmHeight;
        HDC memory = CreateCompatibleDC(handle);
        if (memory == nullptr)
            return FALSE;
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (!disabled) {
            BitBlt(handle, x, y, w, h, memory, 0, 0, SRCCOPY);
        } else {
            /* Dark pixels become the embossed look; light ones are left out. */
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    COLORREF c = GetPixel(memory, i, j);
                    if (c == CLR_INVALID || GetRValue(c) + GetGValue(c) + GetBValue(c) >= 3 * 128)
                        continue;
                    SetPixel(handle, x + i + 1, y + j + 1, GetSysColor(COLOR_3DHILIGHT));
                }
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    COLORREF c = GetPixel(memory, i, j);
                    if (c == CLR_INVALID || GetRValue(c) + GetGValue(c) + GetBValue(c) >= 3 * 128)
                        continue;
                    SetPixel(handle, x + i, y + j, GetSysColor(COLOR_3DSHADOW));
                }
        }
        // The bitmap belongs to the caller, so it is taken out of the memory context before that
        // is deleted.
        SelectObject(memory, old);
        DeleteDC(memory);
        return TRUE;
    }
    return FALSE;
}

} // extern "C"
