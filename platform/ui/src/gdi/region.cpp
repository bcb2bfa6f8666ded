/* Regions as bands of spans, their combinations and the region calls. */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdi_internal.h"

namespace orv::gdi {

namespace {

using Spans = std::vector<std::pair<int, int>>;

// Decides whether one elementary piece stays, given whether the first (a) and second (b) operand
// cover it. RGN_DIFF is the mode where operand order matters. RGN_COPY does not get this far,
// since Combine returns before using it.
bool Apply(int mode, bool a, bool b)
{
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    case RGN_DIFF:
        return a && !b;
    default:
        return a;
    }
}

// Spans are half-open: {2, 5} covers 2, 3 and 4 but not 5, so neighbouring spans share no column.
bool Inside(const Spans &spans, int x)
{
    for (const auto &s : spans)
        if (x >= s.first && x < s.second)
            return true;
    return false;
}

// Cuts the row at each edge of either operand. No edge falls inside a piece, so testing its left
// end x0 answers for the whole piece. For a = {0, 10}, b = {5, 15} and RGN_DIFF the edges are 0,
// 5, 10, 15; only the piece from 0 to 5 passes, giving {0, 5}.
Spans CombineSpans(const Spans &a, const Spans &b, int mode)
{
    std::vector<int> edges;
    for (const auto &s : a) {
        edges.push_back(s.first);
        edges.push_back(s.second);
    }
    for (const auto &s : b) {
        edges.push_back(s.first);
        edges.push_back(s.second);
    }
    std::sort(edges.begin(), edges.end());
    // With duplicates gone, each piece has a positive width.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    Spans out;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        int x0 = edges[i], x1 = edges[i + 1];
        if (!Apply(mode, Inside(a, x0), Inside(b, x0)))
            continue;
        // Pieces that touch are joined, so the result is sorted with a real gap between spans.
        // RGN_OR of {0, 5} and {5, 9} gives the single span {0, 9}; operator== and Kind depend on
        // this.
        if (!out.empty() && out.back().second == x0)
            out.back().second = x1;
        else
            out.emplace_back(x0, x1);
    }
    return out;
}

// Null means that no band covers row y. Otherwise the pointer leads into r and holds only as long
// as its bands are not changed.
const Spans *SpansAt(const RegionData &r, int y)
{
    for (const Band &band : r.bands)
        if (y >= band.top && y < band.bottom)
            return &band.spans;
    return nullptr;
}

// Keeps the form the other methods count on: bands in order from top to bottom, none of them
// empty, and no two touching bands with the same spans. The caller must add bands in ascending
// order, because only the last one is looked at.
void Append(RegionData &r, int top, int bottom, Spans spans)
{
    if (spans.empty() || bottom <= top)
        return;
    // Rows 3 to 4 and 4 to 5 that both hold {2, 8} become one band from 3 to 5.
    if (!r.bands.empty() && r.bands.back().bottom == top && r.bands.back().spans == spans) {
        r.bands.back().bottom = bottom;
        return;
    }
    r.bands.push_back(Band{top, bottom, std::move(spans)});
}

/* A shape given by its span on each row. */
template <class RowSpan>
RegionData FromRows(int top, int bottom, RowSpan row_span)
{
    RegionData r;
    for (int y = top; y < bottom; ++y) {
        // Reset for each row, so a row_span that leaves them alone produces a blank row, which
        // leaves a gap between bands.
        int x0 = 0, x1 = 0;
        row_span(y, x0, x1);
        if (x1 > x0)
            Append(r, y, y + 1, Spans{{x0, x1}});
    }
    return r;
}

} // namespace

/* Columns [x0, x1) of row y inside a rectangle with elliptic corners of
 * width w and height h (an ellipse when they are the rectangle's size):
 * the pixels whose centres lie inside. */
void RoundRectRow(int left, int top, int right, int bottom, int w, int h, int y, int &x0, int &x1)
{
    // Set first, so that each early return below reports an empty row.
    x0 = x1 = 0;
    if (y < top || y >= bottom || right <= left)
        return;
    // The sign of a corner size is ignored, and the cap keeps opposite corners from overlapping:
    // at most they meet in the middle of the rectangle.
    w = std::min(std::abs(w), right - left);
    h = std::min(std::abs(h), bottom - top);
    double yc = y + 0.5;
    double rx = w / 2.0, ry = h / 2.0;
    double inset = 0;
    if (ry > 0 && rx > 0) {
        // Vertical distance from the row's centre to the centre line of the nearer corner ellipse.
        // It stays 0 for rows between the corners, which then keep the full width.
        double dy = 0;
        if (yc < top + ry)
            dy = top + ry - yc;
        else if (yc > bottom - ry)
            dy = yc - (bottom - ry);
        if (dy > 0) {
            // From the ellipse equation: at distance dy the half width is rx * sqrt(1 - dy² /
            // ry²), and the inset is what remains of rx. A t of 0 or less means the row's centre
            // is not inside the curve.
            double t = 1.0 - (dy * dy) / (ry * ry);
            if (t <= 0)
                return;
            inset = rx - rx * std::sqrt(t);
        }
    }
    // Column x counts when x + 0.5 lies between left + inset and right - inset. For a 4 by 4
    // circle at 0, 0 and y = 0: dy = 1.5, t = 0.4375, inset is about 0.68, so x0 = ceil(0.18) = 1
    // and x1 = floor(2.82) + 1 = 3, which is columns 1 and 2.
    x0 = static_cast<int>(std::ceil(left + inset - 0.5));
    x1 = static_cast<int>(std::floor(right - inset - 0.5)) + 1;
    if (x0 < left)
        x0 = left;
    if (x1 > right)
        x1 = right;
}

bool RegionData::Contains(int x, int y) const
{
    const Spans *spans = SpansAt(*this, y);
    return spans != nullptr && Inside(*spans, x);
}

// Relies on sorted bands that each hold at least one span, as Append leaves them. Top and bottom
// come from the first and last band, but left and right need a pass over them all.
RECT RegionData::Box() const
{
    if (bands.empty())
        return RECT{0, 0, 0, 0};
    RECT box{bands.front().spans.front().first, bands.front().top, bands.front().spans.back().second,
             bands.back().bottom};
    for (const Band &band : bands) {
        box.left = std::min<LONG>(box.left, band.spans.front().first);
        box.right = std::max<LONG>(box.right, band.spans.back().second);
    }
    return box;
}

// One shift for all coordinates keeps the order and the gaps, so no bands need joining or sorting
// again.
void RegionData::Offset(int dx, int dy)
{
    for (Band &band : bands) {
        band.top += dy;
        band.bottom += dy;
        for (auto &s : band.spans) {
            s.first += dx;
            s.second += dx;
        }
    }
}

// Corners may come in either order. A rectangle without width or height gives an empty region,
// because Append drops it.
RegionData RegionData::FromRect(int l, int t, int r, int b)
{
    RegionData region;
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    Append(region, t, b, r > l ? Spans{{l, r}} : Spans{});
    return region;
}

// Accepts rectangles in any order, overlapping or not. The plane is cut at each top and bottom, so
// within one strip the set of covering rectangles does not change and testing y0 is enough.
RegionData RegionData::FromRects(const RECT *rects, size_t count)
{
    std::vector<int> edges;
    std::vector<RECT> valid;
    for (size_t i = 0; i < count; ++i) {
        RECT r = rects[i];
        // Inverted rectangles are skipped here, not swapped as in FromRect.
        if (r.right <= r.left || r.bottom <= r.top)
            continue;
        valid.push_back(r);
        edges.push_back(r.top);
        edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    RegionData region;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        int y0 = edges[i], y1 = edges[i + 1];
        Spans spans;
        for (const RECT &r : valid)
            if (r.top <= y0 && r.bottom > y0)
                spans.emplace_back(r.left, r.right);
        std::sort(spans.begin(), spans.end());
        Spans merged;
        for (const auto &s : spans) {
            // Touching spans join as well as overlapping ones. The max matters when one span lies
            // within another: {0, 10} followed by {2, 4} must stay {0, 10}.
            if (!merged.empty() && s.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        Append(region, y0, y1, std::move(merged));
    }
    return region;
}

// Cuts both regions at all band edges and combines the spans strip by strip; Append then rejoins
// strips that turn out alike. The result is built apart from a and b.
RegionData RegionData::Combine(const RegionData &a, const RegionData &b, int mode)
{
    if (mode == RGN_COPY)
        return a;
    std::vector<int> edges;
    for (const Band &band : a.bands) {
        edges.push_back(band.top);
        edges.push_back(band.bottom);
    }
    for (const Band &band : b.bands) {
        edges.push_back(band.top);
        edges.push_back(band.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    RegionData out;
    // Stands in for an operand without a band in the strip, so that RGN_OR, for one, still keeps
    // the other operand's spans.
    static const Spans none;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const Spans *sa = SpansAt(a, edges[i]);
        const Spans *sb = SpansAt(b, edges[i]);
        Append(out, edges[i], edges[i + 1], CombineSpans(sa ? *sa : none, sb ? *sb : none, mode));
    }
    return out;
}

// Lists the rectangles from top to bottom and, within a band, from left to right; they do not
// overlap.
std::vector<RECT> RegionData::Rects() const
{
    std::vector<RECT> rects;
    for (const Band &band : bands)
        for (const auto &s : band.spans)
            rects.push_back(RECT{s.first, band.top, s.second, band.bottom});
    return rects;
}

// Comparing part by part is enough because joining gives each shape one single form, however it
// was put together.
bool RegionData::operator==(const RegionData &o) const
{
    if (bands.size() != o.bands.size())
        return false;
    for (size_t i = 0; i < bands.size(); ++i)
        if (bands[i].top != o.bands[i].top || bands[i].bottom != o.bands[i].bottom ||
            bands[i].spans != o.bands[i].spans)
            return false;
    return true;
}

namespace {

HRGN NewRegion(RegionData data)
{
    Region *region = new Region;
    region->type = OBJ_REGION;
    region->data = std::move(data);
    return Register(region);
}

// One band with one span is a plain rectangle. The test holds because touching pieces have been
// joined before.
int Kind(const RegionData &data)
{
    if (data.Empty())
        return NULLREGION;
    return (data.bands.size() == 1 && data.bands[0].spans.size() == 1) ? SIMPLEREGION : COMPLEXREGION;
}

} // namespace

} // namespace orv::gdi

using namespace orv::gdi;

extern "C" {

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    return NewRegion(RegionData::FromRect(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT *rect)
{
    return rect != nullptr ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

// Coordinates are not swapped here: with bottom <= top or right <= left the handle refers to an
// empty region.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h)
{
    return NewRegion(FromRows(top, bottom, [&](int y, int &x0, int &x1) {
        RoundRectRow(left, top, right, bottom, w, h, y, x0, x1);
    }));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom)
{
    return CreateRoundRectRgn(left, top, right, bottom, right - left, bottom - top);
}

HRGN ExtCreateRegion(const void *transform, DWORD count, const RGNDATA *data)
{
    if (transform != nullptr || data == nullptr || data->rdh.dwSize != sizeof(RGNDATAHEADER) ||
        data->rdh.iType != RDH_RECTANGLES)
        return nullptr;
    DWORD needed = sizeof(RGNDATAHEADER) + data->rdh.nCount * sizeof(RECT);
    // The cap on nCount keeps the size computed above within a DWORD, so count is compared with a
    // true value.
    if (data->rdh.nCount > (1u << 24) || count < needed)
        return nullptr;
    std::vector<RECT> rects(data->rdh.nCount);
    if (!rects.empty())
        std::memcpy(rects.data(), data->Buffer, rects.size() * sizeof(RECT));
    return NewRegion(RegionData::FromRects(rects.data(), rects.size()));
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode)
{
    Region *d = As<Region>(dest, OBJ_REGION);
    Region *a = As<Region>(src1, OBJ_REGION);
    // RGN_COPY does not use src2, which may then be any value; a takes its place to pass the null
    // test.
    Region *b = mode == RGN_COPY ? a : As<Region>(src2, OBJ_REGION);
    if (d == nullptr || a == nullptr || b == nullptr || mode < RGN_AND || mode > RGN_COPY)
        return ERROR;
    // Combine returns a new region before the assignment, so dest may be the same handle as src1
    // or src2.
    d->data = RegionData::Combine(a->data, b->data, mode);
    return Kind(d->data);
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom)
{
    Region *r = As<Region>(handle, OBJ_REGION);
    if (r == nullptr)
        return FALSE;
    r->data = RegionData::FromRect(left, top, right, bottom);
    return TRUE;
}

int OffsetRgn(HRGN handle, int x, int y)
{
    Region *r = As<Region>(handle, OBJ_REGION);
    if (r == nullptr)
        return ERROR;
    r->data.Offset(x, y);
    return Kind(r->data);
}

BOOL PtInRegion(HRGN handle, int x, int y)
{
    Region *r = As<Region>(handle, OBJ_REGION);
    return r != nullptr && r->data.Contains(x, y);
}

// True only for shared area: a rectangle starting at column 10 does not meet a region that ends at
// 10.
BOOL RectInRegion(HRGN handle, const RECT *rect)
{
    Region *r = As<Region>(handle, OBJ_REGION);
    if (r == nullptr || rect == nullptr)
        return FALSE;
    RegionData probe = RegionData::FromRect(rect->left, rect->top, rect->right, rect->bottom);
    return !RegionData::Combine(r->data, probe, RGN_AND).Empty();
}

BOOL EqualRgn(HRGN h1, HRGN h2)
{
    Region *a = As<Region>(h1, OBJ_REGION);
    Region *b = As<Region>(h2, OBJ_REGION);
    return a != nullptr && b != nullptr && a->data == b->data;
}

int GetRgnBox(HRGN handle, LPRECT rect)
{
    Region *r = As<Region>(handle, OBJ_REGION);
    if (r == nullptr || rect == nullptr)
        return ERROR;
    *rect = r->data.Box();
    return Kind(r->data);
}

// Meant for two calls: null data asks for the size in bytes, then a buffer of that size gets
// filled. A smaller buffer returns 0 and is left untouched.
DWORD GetRegionData(HRGN handle, DWORD count, LPRGNDATA data)
{
    Region *r = As<Region>(handle, OBJ_REGION);
    if (r == nullptr)
        return 0;
    std::vector<RECT> rects = r->data.Rects();
    DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    if (data == nullptr)
        return needed;
    if (count < needed)
        return 0;
    // The same header size and type that ExtCreateRegion checks, so the block can be passed back
    // to it.
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = static_cast<DWORD>(rects.size());
    data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    data->rdh.rcBound = r->data.Box();
    if (!rects.empty())
        std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return needed;
}

BOOL FillRgn(HDC handle, HRGN region_handle, HBRUSH brush_handle)
{
    Dc *dc = AsDc(handle);
    Region *r = As<Region>(region_handle, OBJ_REGION);
    Brush *brush = BrushOf(brush_handle);
    if (dc == nullptr || r == nullptr || brush == nullptr)
        return FALSE;
    // A null brush paints nothing, yet counts as success.
    if (brush->brush.lbStyle == BS_NULL)
        return TRUE;
    for (const RECT &rect : r->data.Rects())
        FillRectRaw(*dc, rect, brush->brush.lbColor);
    return TRUE;
}

BOOL PaintRgn(HDC handle, HRGN region_handle)
{
    Dc *dc = AsDc(handle);
    // The null test must come first, as the brush is read from the device context.
    return dc != nullptr && FillRgn(handle, region_handle, dc->state.brush);
}

} // extern "C"
