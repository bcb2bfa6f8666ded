/* Pixel buffers: reading and writing one pixel at any depth, colours and the
 * fixed colour tables. */
#include "gdi_internal.h"

namespace orv::gdi {

namespace {

constexpr int kMaxSide = 32768;
// The side limit alone is not enough: 32768 x 32768 at 32 bits per pixel would need 4 GiB, four
// times this bound.
constexpr size_t kMaxBytes = size_t(1) << 30;

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 255, 16 gives
// 132 and 0 stays 0.
int Expand5(uint32_t c) { return static_cast<int>((c << 3) | (c >> 2)); }

std::vector<RGBQUAD> MakeDefault(int bpp)
{
    std::vector<RGBQUAD> table;
    auto add = [&](int r, int g, int b) {
        table.push_back(RGBQUAD{static_cast<BYTE>(b), static_cast<BYTE>(g), static_cast<BYTE>(r), 0});
    };
    if (bpp == 1) {
        add(0, 0, 0);
        add(255, 255, 255);
    } else if (bpp == 4) {
        static const int vga[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (auto &c : vga)
            add(c[0], c[1], c[2]);
    } else {
        // The colour cube takes 216 entries, with red, green, blue at index 36r + 6g + b. The 40
        // greys that follow bring the table to 256; they run from 6 to 248, as black and white are
        // already in the cube.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    add(r * 51, g * 51, b * 51);
        for (int i = 0; i < 40; ++i) {
            int v = (i + 1) * 255 / 41;
            add(v, v, v);
        }
    }
    return table;
}

} // namespace

// The tables are built on first use and live as long as the program, so the reference stays valid.
// Depths other than 1 and 4 get the 256-entry table.
const std::vector<RGBQUAD> &DefaultPalette(int bpp)
{
    static const std::vector<RGBQUAD> one = MakeDefault(1);
    static const std::vector<RGBQUAD> four = MakeDefault(4);
    static const std::vector<RGBQUAD> eight = MakeDefault(8);
    return bpp == 1 ? one : bpp == 4 ? four : eight;
}

// Size and depth are checked before anything changes, and the fields are set once the buffer
// exists. bits points into storage, so code that resizes storage must set bits again. New pixels
// are zero; above 8 bits the palette is left as it was.
bool Surface::Allocate(int w, int h, int bits_per_pixel)
{
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return false;
    if (bits_per_pixel != 1 && bits_per_pixel != 4 && bits_per_pixel != 8 && bits_per_pixel != 16 &&
        bits_per_pixel != 24 && bits_per_pixel != 32)
        return false;
    size_t bytes = static_cast<size_t>(Stride(w, bits_per_pixel)) * static_cast<size_t>(h);
    if (bytes > kMaxBytes)
        return false;
    try {
        storage.assign(bytes, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    width = w;
    height = h;
    bpp = bits_per_pixel;
    stride = Stride(w, bits_per_pixel);
    bits = storage.data();
    if (bpp <= 8)
        palette = DefaultPalette(bpp);
    return true;
}

// Checks no bounds; callers must make sure that x and y lie on the surface. The leftmost pixel
// sits in the high bits: at 1 bit per pixel, x = 10 is byte 1, shifted right by 5. Deeper formats
// are read low byte first.
uint32_t Surface::Get(int x, int y) const
{
    const uint8_t *row = Row(y);
    switch (bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
        return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    case 8:
        return row[x];
    case 16:
        return static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
    case 24:
        return static_cast<uint32_t>(row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16));
    default:
        return static_cast<uint32_t>(row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16)) |
               (static_cast<uint32_t>(row[4 * x + 3]) << 24);
    }
}

// Checks no bounds either. Below 8 bits the byte is read, changed and written back, so the
// neighbouring pixels survive.
void Surface::Set(int x, int y, uint32_t raw)
{
    uint8_t *row = Row(y);
    switch (bpp) {
    case 1: {
        uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((raw & 1u) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xF0u) | (raw & 0x0Fu));
        else
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0Fu) | ((raw & 0x0Fu) << 4));
        break;
    case 8:
        row[x] = static_cast<uint8_t>(raw);
        break;
    case 16:
        row[2 * x] = static_cast<uint8_t>(raw);
        // Pixels are 5-5-5, so the unused top bit is stored as 0 whatever the raw value holds.
        row[2 * x + 1] = static_cast<uint8_t>((raw >> 8) & 0x7Fu);
        break;
    case 24:
        row[3 * x] = static_cast<uint8_t>(raw);
        row[3 * x + 1] = static_cast<uint8_t>(raw >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(raw >> 16);
        break;
    default:
        row[4 * x] = static_cast<uint8_t>(raw);
        row[4 * x + 1] = static_cast<uint8_t>(raw >> 8);
        row[4 * x + 2] = static_cast<uint8_t>(raw >> 16);
        row[4 * x + 3] = static_cast<uint8_t>(raw >> 24);
        break;
    }
}

COLORREF Surface::ColorOf(uint32_t raw) const
{
    if (bpp <= 8) {
        if (mono)
            return (raw & 1u) ? RGB(255, 255, 255) : RGB(0, 0, 0);
        // An index beyond a short palette reads as black instead of running past the table.
        if (raw >= palette.size())
            return RGB(0, 0, 0);
        const RGBQUAD &q = palette[raw];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    if (bpp == 16)
        return RGB(Expand5((raw >> 10) & 31u), Expand5((raw >> 5) & 31u), Expand5(raw & 31u));
    /* B, G, R in memory order: blue in the low byte of the raw value. */
    return RGB((raw >> 16) & 0xFFu, (raw >> 8) & 0xFFu, raw & 0xFFu);
}

uint32_t Surface::RawOf(COLORREF color) const
{
    uint32_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    if (bpp > 8) {
        if (bpp == 16)
            return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        return (r << 16) | (g << 8) | b;
    }
    // In a mono surface pure white alone becomes 1; even RGB(254, 255, 255) becomes 0.
    if (mono)
        return (r == 255 && g == 255 && b == 255) ? 1u : 0u;
    uint32_t best = 0;
    uint32_t best_distance = 0xFFFFFFFFu;
    for (size_t i = 0; i < palette.size(); ++i) {
        int dr = static_cast<int>(palette[i].rgbRed) - static_cast<int>(r);
        int dg = static_cast<int>(palette[i].rgbGreen) - static_cast<int>(g);
        int db = static_cast<int>(palette[i].rgbBlue) - static_cast<int>(b);
        uint32_t distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
        // Nearest entry by squared distance. The strict comparison gives ties to the lowest index,
        // and an exact match ends the search. In the default 16-colour table RGB(200, 200, 200)
        // finds entry 7, the 192 grey, at distance 192. An empty palette gives 0.
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<uint32_t>(i);
            if (distance == 0)
                break;
        }
    }
    return best;
}

// Accepts uncompressed bitmaps of the depths Surface can read. A negative height is allowed and
// marks rows stored from the top; its lower bound also lets ViewDib negate it without overflow.
// palette_entries is written on success alone.
bool CheckDibHeader(const BITMAPINFOHEADER &h, int &palette_entries)
{
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > kMaxSide ||
        h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
        return false;
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    if (h.biCompression != BI_RGB)
        return false;
    palette_entries = 0;
    if (bpp <= 8) {
        palette_entries = 1 << bpp;
        // A count of 0, or one not below the full size, means a full table: at 4 bits, 10 gives 10
        // entries, while 0 and 300 both give 16.
        if (h.biClrUsed != 0 && h.biClrUsed < static_cast<DWORD>(palette_entries))
            palette_entries = static_cast<int>(h.biClrUsed);
    }
    return true;
}

// Describes the caller's memory without copying the pixels, so the bits must outlive the view. The
// const is cast away to fit Surface; writing through the view would change the caller's data.
bool ViewDib(const BITMAPINFO *info, const void *bits, UINT usage, Surface &view)
{
    if (info == nullptr || bits == nullptr || usage != DIB_RGB_COLORS)
        return false;
    const BITMAPINFOHEADER &h = info->bmiHeader;
    int entries = 0;
    if (!CheckDibHeader(h, entries))
        return false;
    view.width = h.biWidth;
    view.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    view.topdown = h.biHeight < 0;
    view.bpp = h.biBitCount;
    view.stride = Surface::Stride(view.width, view.bpp);
    view.bits = static_cast<uint8_t *>(const_cast<void *>(bits));
    view.palette.clear();
    if (view.bpp <= 8) {
        // The colour table starts after biSize bytes, not after a fixed structure, so longer
        // headers work too.
        const RGBQUAD *colors = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const uint8_t *>(info) + h.biSize);
        view.palette.assign(colors, colors + entries);
        // Filled up with black so that any index the depth can hold has an entry.
        view.palette.resize(size_t(1) << view.bpp, RGBQUAD{0, 0, 0, 0});
    }
    return true;
}

} // namespace orv::gdi
