/* Fonts and text: the named faces mapped to free faces through fontconfig,
 * glyphs rendered with FreeType (monochrome unless the font asks for
 * antialiasing), advances summed without kerning as the original text calls
 * do. One lock serialises FreeType, so any thread may draw text. */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <strings.h>

#include "gdi_internal.h"

namespace orv::gdi {

// What a Font turns into once its files are found. The FT_Face pointers come from OpenFace and are
// shared by all fonts using the same file, so a FontFace must not free them, nor count on the size
// currently set in them.
struct FontFace {
    FT_Face primary = nullptr;
    FT_Face fallback = nullptr;
    std::string path;
    int index = 0;
    // Size in pixels given to FreeType; Resolve keeps it between 1 and 2048.
    int em = 12;
    bool antialias = false;
    bool underline = false;
    bool strikeout = false;
    int ascent = 0;
    int descent = 0;
    TEXTMETRIC metrics{};
};

namespace {

// Guards the FreeType objects, the caches in Match and OpenFace, and the filling of Font::face.
// The mutex is not recursive: the functions that enter from outside take it once, and the helpers
// below expect it to be held.
std::mutex &TextLock()
{
    static std::mutex lock;
    return lock;
}

// Initialisation is tried once; after a failure this stays null, and OpenFace then reports that no
// face can be opened.
FT_Library Library()
{
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0)
            l = nullptr;
        return l;
    }();
    return library;
}

/* The faces the programs name and the free faces that stand for them. */
const char *MappedFamily(const char *face)
{
    static const struct {
        const char *name;
        const char *family;
    } table[] = {
        {"Arial", "Liberation Sans"},
        {"Helvetica", "Liberation Sans"},
        {"MS Sans Serif", "Liberation Sans"},
        {"MS Shell Dlg", "Liberation Sans"},
        {"MS Shell Dlg 2", "Liberation Sans"},
        {"Microsoft Sans Serif", "Liberation Sans"},
        {"Tahoma", "Liberation Sans"},
        {"Verdana", "Liberation Sans"},
        {"System", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
        {"Times", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},
        {"Courier", "Liberation Mono"},
        {"PMingLiU", "WenQuanYi Zen Hei"},
        {"MingLiU", "WenQuanYi Zen Hei"},
        {"SimSun", "WenQuanYi Zen Hei"},
        {"NSimSun", "WenQuanYi Zen Hei"},
        {"\xe6\x96\xb0\xe7\xb4\xb0\xe6\x98\x8e\xe9\xab\x94", "WenQuanYi Zen Hei"}, /* PMingLiU's own name */
        {"\xe5\xae\x8b\xe4\xbd\x93", "WenQuanYi Zen Hei"},                         /* SimSun's own name */
    };
    // The comparison ignores ASCII case. A name not in the table goes to fontconfig unchanged, and
    // an empty name gets the sans face.
    for (const auto &entry : table)
        if (strcasecmp(face, entry.name) == 0)
            return entry.family;
    return face[0] != '\0' ? face : "Liberation Sans";
}

constexpr const char *kCjkFamily = "WenQuanYi Zen Hei";

// Finds the font file for a family and style. fontconfig picks the closest font it has, so success
// does not mean that the family itself is installed. Results are cached by family and style,
// failures too, as an empty path. Needs the text lock for its static cache.
bool Match(const char *family, bool bold, bool italic, std::string &path, int &index)
{
    static std::map<std::string, std::pair<std::string, int>> cache;
    std::string key = std::string(family) + (bold ? "|b" : "|") + (italic ? "i" : "");
    auto found = cache.find(key);
    if (found != cache.end()) {
        path = found->second.first;
        index = found->second.second;
        return !path.empty();
    }
    static FcConfig *config = FcInitLoadConfigAndFonts();
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // fontconfig requires both substitution steps before FcFontMatch; they add the configured
    // aliases and fill in the values the pattern leaves open.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(config, pattern, &result);
    path.clear();
    index = 0;
    if (match != nullptr) {
        FcChar8 *file = nullptr;
        // The string belongs to the match pattern, so it is copied into path before that pattern
        // is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
            path = reinterpret_cast<const char *>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    cache[key] = {path, index};
    return !path.empty();
}

// Fonts of different sizes that use one file receive the same FT_Face, which is why Prepare must
// run before glyphs are loaded. A failed open is remembered as null and not tried again.
FT_Face OpenFace(const std::string &path, int index)
{
    static auto &faces = *new std::map<std::pair<std::string, int>, FT_Face>; /* kept for the process */
    auto key = std::make_pair(path, index);
    auto found = faces.find(key);
    if (found != faces.end())
        return found->second;
    FT_Face face = nullptr;
    if (Library() == nullptr || FT_New_Face(Library(), path.c_str(), index, &face) != 0)
        face = nullptr;
    faces[key] = face;
    return face;
}

// Needs p < end and moves p forward by at least one byte, so the loops over text come to an end.
// The bytes C3 A9 have one extra byte: 3 from the lead, shifted by 6, plus 0x29 gives 0xE9.
uint32_t NextCodePoint(const unsigned char *&p, const unsigned char *end)
{
    unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || end - p < extra)
        return c; /* not UTF-8: the byte stands for itself */
    uint32_t cp = c & (0x3Fu >> extra);
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return c;
        // p itself has not moved yet, so if a later byte turns out wrong only the lead byte is
        // consumed and the next one is read afresh.
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    p += extra;
    return cp;
}

/* Sets the size on the shared face objects; under the text lock. */
void Prepare(FontFace &f)
{
    // A width of 0 tells FreeType to use the height for both. The faces are shared, so another
    // font may have set a different size since the last call.
    FT_Set_Pixel_Sizes(f.primary, 0, static_cast<FT_UInt>(f.em));
    if (f.fallback != nullptr)
        FT_Set_Pixel_Sizes(f.fallback, 0, static_cast<FT_UInt>(f.em));
}

// Follows the font alone, not the surface, so that measuring and drawing load glyphs with the same
// hinting and get the same advances.
FT_Int32 LoadFlags(const FontFace &f) { return f.antialias ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO; }

/* Loads the glyph of a code point from the face that has it. */
FT_GlyphSlot Load(FontFace &f, uint32_t cp, bool render, bool mono)
{
    FT_Face face = f.primary;
    FT_UInt glyph = FT_Get_Char_Index(face, cp);
    // The fallback is used when the primary face lacks the character and the fallback has it. If
    // neither does, glyph 0 of the primary face, its missing-glyph shape, is loaded.
    if (glyph == 0 && f.fallback != nullptr) {
        FT_UInt other = FT_Get_Char_Index(f.fallback, cp);
        if (other != 0) {
            face = f.fallback;
            glyph = other;
        }
    }
    if (FT_Load_Glyph(face, glyph, LoadFlags(f)) != 0)
        return nullptr;
    if (render && FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return nullptr;
    // The slot belongs to the face and is overwritten by the next load, so callers must finish
    // with it before loading another character.
    return face->glyph;
}

// Advances are in 1/64 pixel and rounded to whole pixels: 480, or 7.5 pixels, becomes 8.
int Advance(FT_GlyphSlot slot) { return static_cast<int>((slot->advance.x + 32) >> 6); }

/* Resolves a font on first use; under the text lock. */
FontFace *Resolve(Font *font)
{
    if (font->face)
        return font->face.get();
    const LOGFONT &lf = font->logfont;
    char face_name[LF_FACESIZE + 1] = {};
    // The buffer is one byte longer than the name field and starts zeroed, so the copy is
    // terminated even when the field is full.
    std::memcpy(face_name, lf.lfFaceName, LF_FACESIZE);
    auto f = std::make_shared<FontFace>();
    bool bold = lf.lfWeight >= 600;
    bool italic = lf.lfItalic != 0;
    if (!Match(MappedFamily(face_name), bold, italic, f->path, f->index))
        return nullptr;
    f->primary = OpenFace(f->path, f->index);
    if (f->primary == nullptr)
        return nullptr;
    std::string cjk_path;
    int cjk_index = 0;
    // The fallback is the regular style even for bold or italic fonts. It is left out if it is the
    // same file as the primary face.
    if (Match(kCjkFamily, false, false, cjk_path, cjk_index) && cjk_path != f->path)
        f->fallback = OpenFace(cjk_path, cjk_index);
    FT_Face face = f->primary;
    int cell = lf.lfHeight == 0 ? 16 : lf.lfHeight;
    // A negative height is the em size itself; a positive one is the height of the whole cell and
    // must be scaled down. With 1000 units per em, ascender 900 and descender -300, a height of 24
    // gives an em of 20. Zero is treated as a cell of 16.
    if (lf.lfHeight < 0) {
        f->em = -lf.lfHeight;
    } else {
        int units = face->ascender - face->descender;
        f->em = units > 0 ? static_cast<int>(std::lround(static_cast<double>(cell) * face->units_per_EM / units))
                          : cell;
    }
    f->em = std::clamp(f->em, 1, 2048);
    f->antialias = lf.lfQuality == ANTIALIASED_QUALITY || lf.lfQuality == CLEARTYPE_QUALITY;
    f->underline = lf.lfUnderline != 0;
    f->strikeout = lf.lfStrikeOut != 0;
    // The size has to be set before face->size->metrics is read, as those values depend on it.
    Prepare(*f);
    f->ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    // FreeType gives the descender as a negative number, hence the sign. Both values are rounded
    // up to whole pixels, so 12.25 becomes 13.
    f->descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    TEXTMETRIC &tm = f->metrics;
    tm.tmAscent = f->ascent;
    tm.tmDescent = f->descent;
    tm.tmHeight = f->ascent + f->descent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - f->em);
    tm.tmExternalLeading = 0;
    FT_GlyphSlot x = Load(*f, 'x', false, true);
    tm.tmAveCharWidth = x != nullptr ? Advance(x) : f->em / 2;
    tm.tmMaxCharWidth = static_cast<LONG>((face->size->metrics.max_advance + 63) >> 6);
    tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
    tm.tmItalic = italic ? 1 : 0;
    tm.tmUnderlined = f->underline ? 1 : 0;
    tm.tmStruckOut = f->strikeout ? 1 : 0;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = '?';
    tm.tmBreakChar = ' ';
    tm.tmPitchAndFamily = lf.lfPitchAndFamily;
    tm.tmCharSet = lf.lfCharSet;
    tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
    // Stored last, so a font that fails on the way keeps an empty face and is looked up again on
    // its next use. From here on the Font keeps the object alive behind the returned pointer.
    font->face = f;
    return f.get();
}

Font *FontOf(Dc &dc) { return dc.state.font != nullptr ? dc.state.font : DefaultFont(); }

} // namespace

// Adds up the rounded advances exactly as DrawGlyphs moves its pen, so measured and drawn widths
// agree. Empty text has width 0 but still the font's height. Characters that fail to load add
// nothing, and length must not be negative.
bool MeasureText(Font *font, const char *text, int length, SIZE &size)
{
    std::lock_guard<std::mutex> guard(TextLock());
    FontFace *f = Resolve(font);
    size = SIZE{0, 0};
    if (f == nullptr)
        return false;
    Prepare(*f);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    long width = 0;
    while (p < end) {
        FT_GlyphSlot slot = Load(*f, NextCodePoint(p, end), false, true);
        if (slot != nullptr)
            width += Advance(slot);
    }
    size.cx = static_cast<LONG>(width);
    size.cy = f->ascent + f->descent;
    return true;
}

// Copies the values while the lock is held. On failure metrics is left untouched, so callers that
// go on regardless must initialise it.
bool FontMetrics(Font *font, TEXTMETRIC &metrics)
{
    std::lock_guard<std::mutex> guard(TextLock());
    FontFace *f = Resolve(font);
    if (f == nullptr)
        return false;
    metrics = f->metrics;
    return true;
}

// x and y are the device coordinates of the cell's top-left corner; the baseline lies ascent
// pixels lower. underline_index is a byte offset into text, as TextLine::underline holds it.
// Colour comes from the context, but painting a background is left to the caller.
void DrawGlyphs(Dc &dc, Font *font, int x, int y, const char *text, int length, bool underline_all,
                int underline_index)
{
    Surface *s = dc.TargetSurface();
    if (s == nullptr)
        return;
    std::lock_guard<std::mutex> guard(TextLock());
    FontFace *f = Resolve(font);
    if (f == nullptr)
        return;
    Prepare(*f);
    // Surfaces below 16 bits have too few colours for blended edges, so they get plain glyphs even
    // if the font asks for antialiasing.
    bool mono = !f->antialias || s->bpp < 16;
    COLORREF color = dc.state.text;
    uint32_t raw = s->RawOf(color);
    int ox = dc.target ? dc.target->origin.x : 0, oy = dc.target ? dc.target->origin.y : 0;
    const unsigned char *begin = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *p = begin;
    const unsigned char *end = p + length;
    int pen = x;
    FT_Face face = f->primary;
    double scale = static_cast<double>(f->em) / face->units_per_EM;
    int line = std::max(1, static_cast<int>(std::lround(face->underline_thickness * scale)));
    // The font's tables count upwards from the baseline while y grows downwards, hence the
    // subtraction. With y 100, ascent 12 and a scaled position of -2, the underline starts at 114.
    int underline_y = y + f->ascent - static_cast<int>(std::lround(face->underline_position * scale));
    int strike_y = y + f->ascent - f->em / 3;
    // Fonts with an OS/2 table state their own strikeout position; a third of the em above the
    // baseline serves the others.
    if (const TT_OS2 *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
        strike_y = y + f->ascent - static_cast<int>(std::lround(os2->yStrikeoutPosition * scale));
    while (p < end) {
        // Taken before NextCodePoint moves p, so it is the offset of the character's first byte.
        int offset = static_cast<int>(p - begin);
        FT_GlyphSlot slot = Load(*f, NextCodePoint(p, end), true, mono);
        if (slot == nullptr)
            continue;
        const FT_Bitmap &b = slot->bitmap;
        int left = pen + slot->bitmap_left;
        int top = y + f->ascent - slot->bitmap_top;
        for (unsigned row = 0; row < b.rows; ++row) {
            const unsigned char *bits = b.buffer + static_cast<ptrdiff_t>(row) * b.pitch;
            for (unsigned col = 0; col < b.width; ++col) {
                int px = left + static_cast<int>(col), py = top + static_cast<int>(row);
                // Asks the bitmap itself for its format, so one bit per pixel and one byte per
                // pixel are each read correctly whatever was requested.
                if (b.pixel_mode == FT_PIXEL_MODE_MONO) {
                    if (bits[col >> 3] & (0x80u >> (col & 7)))
                        dc.Put(px, py, raw);
                } else {
                    unsigned alpha = bits[col];
                    // Writable is asked before the blend because the pixel below is read with
                    // Surface::Get, which checks no bounds.
                    if (alpha == 0 || !dc.Writable(px, py))
                        continue;
                    if (alpha == 255) {
                        dc.Put(px, py, raw);
                        continue;
                    }
                    COLORREF under = s->ColorOf(s->Get(px + ox, py + oy));
                    // Weighted mean of text and background colour; 127 rounds the division to the
                    // nearest value. Black with alpha 128 over white gives 32512 / 255, which is
                    // 127.
                    auto mix = [&](int a, int b2) { return (a * static_cast<int>(alpha) + b2 * (255 - static_cast<int>(alpha)) + 127) / 255; };
                    dc.Put(px, py,
                           s->RawOf(RGB(mix(GetRValue(color), GetRValue(under)), mix(GetGValue(color), GetGValue(under)),
                                        mix(GetBValue(color), GetBValue(under)))));
                }
            }
        }
        int advance = Advance(slot);
        // The lines cover the whole advance, not just the glyph's bitmap, so they join from one
        // character to the next and run through blanks.
        if (underline_all || f->underline || offset == underline_index)
            for (int t = 0; t < line; ++t)
                dc.FillSpan(underline_y + t, pen, pen + advance, raw);
        if (f->strikeout)
            for (int t = 0; t < line; ++t)
                dc.FillSpan(strike_y + t, pen, pen + advance, raw);
        pen += advance;
    }
    dc.Touched(RECT{x, y, pen, y + f->ascent + f->descent});
}

} // namespace orv::gdi

using namespace orv::gdi;

extern "C" {

HFONT CreateFontIndirect(const LOGFONT *logfont)
{
    if (logfont == nullptr)
        return nullptr;
    // No font file is looked for yet; Resolve does that when the font is first measured or drawn.
    // A valid handle therefore does not prove that a face was found.
    Font *font = new Font;
    font->type = OBJ_FONT;
    font->logfont = *logfont;
    font->logfont.lfFaceName[LF_FACESIZE - 1] = '\0';
    return Register(font);
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                 DWORD strikeout, DWORD charset, DWORD out_precision, DWORD clip_precision, DWORD quality,
                 DWORD pitch_and_family, LPCSTR face)
{
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeout);
    lf.lfCharSet = static_cast<BYTE>(charset);
    lf.lfOutPrecision = static_cast<BYTE>(out_precision);
    lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
    // lf starts zeroed and the last byte is never copied into, so a longer name is cut and still
    // terminated.
    if (face != nullptr)
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

BOOL GetTextExtentPoint32(HDC handle, LPCSTR text, int length, LPSIZE size)
{
    Dc *dc = AsDc(handle);
    // The length becomes a pointer offset in MeasureText, so a negative one has to be refused
    // here.
    if (dc == nullptr || text == nullptr || size == nullptr || length < 0)
        return FALSE;
    return MeasureText(FontOf(*dc), text, length, *size) ? TRUE : FALSE;
}

BOOL GetTextMetrics(HDC handle, LPTEXTMETRIC metrics)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || metrics == nullptr)
        return FALSE;
    return FontMetrics(FontOf(*dc), *metrics) ? TRUE : FALSE;
}

BOOL TextOut(HDC handle, int x, int y, LPCSTR text, int length)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || text == nullptr || length < 0)
        return FALSE;
    Font *font = FontOf(*dc);
    // The background is painted first and in logical coordinates. MeasureText and DrawGlyphs each
    // take the text lock for themselves, so it must not be held around these calls.
    if (dc->state.bk_mode == OPAQUE) {
        SIZE size{};
        if (MeasureText(font, text, length, size))
            FillRectRaw(*dc, RECT{x, y, x + size.cx, y + size.cy}, dc->state.background);
    }
    POINT p = dc->Device(x, y);
    DrawGlyphs(*dc, font, p.x, p.y, text, length);
    return TRUE;
}

BOOL ExtTextOut(HDC handle, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT length, const INT *)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || (text == nullptr && length > 0))
        return FALSE;
    // The rectangle is filled before the clip is set and before the text is checked, so a call
    // with no text can be used just to paint a background.
    if (rect != nullptr && (options & ETO_OPAQUE))
        FillRectRaw(*dc, *rect, dc->state.background);
    if (text == nullptr || length == 0)
        return TRUE;
    if (rect != nullptr && (options & ETO_CLIPPED)) {
        POINT a = dc->Device(rect->left, rect->top);
        dc->draw_clip = RECT{a.x, a.y, a.x + rect->right - rect->left, a.y + rect->bottom - rect->top};
    }
    int mode = dc->state.bk_mode;
    // With the rectangle already painted, TextOut must not add a background box of its own. The
    // old mode is restored and the clip removed before returning.
    if (options & ETO_OPAQUE)
        dc->state.bk_mode = TRANSPARENT;
    BOOL ok = TextOut(handle, x, y, text, static_cast<int>(length));
    dc->state.bk_mode = mode;
    dc->draw_clip.reset();
    return ok;
}

BOOL GdiGetFontFile(HFONT handle, char *path, int path_size, int *face_index, int *pixel_size)
{
    Font *font = As<Font>(handle, OBJ_FONT);
    if (font == nullptr || path == nullptr || path_size <= 0)
        return FALSE;
    std::lock_guard<std::mutex> guard(TextLock());
    FontFace *f = Resolve(font);
    // The path needs room for its terminating NUL: 10 characters require a path_size of at least
    // 11. On failure none of the outputs is written.
    if (f == nullptr || static_cast<int>(f->path.size()) >= path_size)
        return FALSE;
    std::strcpy(path, f->path.c_str());
    if (face_index != nullptr)
        *face_index = f->index;
    if (pixel_size != nullptr)
        *pixel_size = f->em;
    return TRUE;
}

} // extern "C"
