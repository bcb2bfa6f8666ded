// Counted strings, GUIDs, list heads and the text conversions the layer uses.
#include <cstdio>

#include "kinternal.h"

namespace orvk {

namespace {
// Tags the pool blocks that make_unicode and RtlUnicodeStringToAnsiString allocate.
constexpr ULONG kStringTag = POOL_TAG('U', 's', 't', 'r');
}

// Decodes UTF-8 and never fails: malformed input becomes U+FFFD. Input is counted, so embedded
// zero bytes pass through as characters.
std::u16string to_u16(const char *s, size_t n)
{
    std::u16string out;
    // Enough for the whole result, since no input byte yields more than one UTF-16 unit; a
    // four-byte sequence gives just two.
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut short by the end of the input ends decoding with a single U+FFFD. The
        // test must come before the loop below, which reads up to s[i + len - 1].
        if (i + len > n) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six low bits. For E2 82 AC, cp goes from 0x2 to 0x82 to
            // 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Skip just the lead byte, so the byte that broke the sequence is examined again: C3
            // 41 gives U+FFFD followed by 'A'.
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into a surrogate pair. U+1F600 leaves
            // 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::u16string to_u16(const std::string &s) { return to_u16(s.data(), s.size()); }

std::string to_utf8(const char16_t *s, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        // A high surrogate is joined with the next unit only if that unit exists and is a low
        // surrogate; the extra increment then consumes both. D83D DE00 becomes 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string to_utf8(const std::u16string &s) { return to_utf8(s.data(), s.size()); }

// Copies the counted text, so the result does not depend on a terminator or on the source buffer's
// lifetime. Length is in bytes, hence the division. A null pointer or null Buffer reads as empty
// text.
std::u16string u16_of(PCUNICODE_STRING s)
{
    if (s == nullptr || s->Buffer == nullptr)
        return std::u16string();
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Covers ASCII and the Latin-1 letters without using a locale; every other character is returned
// unchanged.
char16_t upcase_char(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // Upper and lower case lie 32 apart here, as in 0xE9 to 0xC9. 0xF7 is the division sign, and
    // subtracting 32 would turn it into the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    return c;
}

std::u16string upcase(std::u16string s)
{
    for (auto &c : s)
        c = upcase_char(c);
    return s;
}

std::string guid_text(const GUID &g, bool upper)
{
    // The text takes 38 characters plus a terminator, so 39 of the 40 bytes are used.
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  upper ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                        : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

}  // namespace orvk

using namespace orvk;

// Returns how many leading bytes match, not an ordering: the blocks are equal when the result is
// Length, and 0 means the first bytes differ or Length is 0.
extern "C" SIZE_T RtlCompareMemory(const VOID *Source1, const VOID *Source2, SIZE_T Length)
{
    auto a = static_cast<const unsigned char *>(Source1);
    auto b = static_cast<const unsigned char *>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        ++i;
    return i;
}

// Points Destination at the caller's text without copying, so Source must outlive it and must not
// be released through RtlFreeUnicodeString unless it came from the pool.
extern "C" VOID RtlInitUnicodeString(PUNICODE_STRING Destination, PCWSTR Source)
{
    Destination->Buffer = const_cast<PWSTR>(Source);
    if (Source == nullptr) {
        Destination->Length = Destination->MaximumLength = 0;
        return;
    }
    size_t n = 0;
    while (Source[n] != 0)
        ++n;
    // Keeps the byte counts within a USHORT: 32766 units are 65532 bytes, and 65534 with the
    // terminator. Longer text is cut in the count only.
    if (n > 32766)
        n = 32766;
    Destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    Destination->MaximumLength = static_cast<USHORT>(Destination->Length + sizeof(WCHAR));
}

extern "C" VOID RtlInitAnsiString(PANSI_STRING Destination, PCSTR Source)
{
    Destination->Buffer = const_cast<PCHAR>(reinterpret_cast<const CHAR *>(Source));
    if (Source == nullptr) {
        Destination->Length = Destination->MaximumLength = 0;
        return;
    }
    size_t n = std::strlen(Source);
    // Leaves room for the terminator in MaximumLength, which then peaks at 65535.
    if (n > 65534)
        n = 65534;
    Destination->Length = static_cast<USHORT>(n);
    Destination->MaximumLength = static_cast<USHORT>(n + 1);
}

// Copies what fits and reports no truncation. With a MaximumLength of 6, the 8 bytes of "abcd"
// become "abc" with Length 6 and no terminator, so readers must rely on Length.
extern "C" VOID RtlCopyUnicodeString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    if (Source == nullptr || Source->Buffer == nullptr) {
        Destination->Length = 0;
        return;
    }
    USHORT n = Source->Length < Destination->MaximumLength ? Source->Length : Destination->MaximumLength;
    std::memmove(Destination->Buffer, Source->Buffer, n);
    Destination->Length = n;
    if (n + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[n / sizeof(WCHAR)] = 0;
}

// Appends everything or nothing: if the sum exceeds MaximumLength, Destination stays unchanged. An
// exact fit succeeds, but then no terminator is written.
extern "C" NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    if (Source == nullptr || Source->Length == 0)
        return STATUS_SUCCESS;
    if (static_cast<ULONG>(Destination->Length) + Source->Length > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<char *>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
    if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

// A null Source becomes a zero-length string, so the append succeeds without changing anything.
extern "C" NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, Source);
    return RtlAppendUnicodeStringToString(Destination, &s);
}

// Orders by UTF-16 code unit value, not by language rules, and a string that is a prefix of the
// other sorts first. Null strings compare as empty. Both sides are copied, so case folding leaves
// the callers' buffers alone.
extern "C" LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    std::u16string a = u16_of(String1), b = u16_of(String2);
    if (CaseInSensitive) {
        a = upcase(a);
        b = upcase(b);
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

extern "C" BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0 ? TRUE : FALSE;
}

// Buffer must be a pool allocation, such as one from make_unicode. Clearing the fields afterwards
// makes a second call on the same string do nothing.
extern "C" VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString)
{
    if (UnicodeString != nullptr && UnicodeString->Buffer != nullptr) {
        ExFreePool(UnicodeString->Buffer);
        UnicodeString->Buffer = nullptr;
        UnicodeString->Length = UnicodeString->MaximumLength = 0;
    }
}

extern "C" VOID RtlFreeAnsiString(PANSI_STRING AnsiString)
{
    if (AnsiString != nullptr && AnsiString->Buffer != nullptr) {
        ExFreePool(AnsiString->Buffer);
        AnsiString->Buffer = nullptr;
        AnsiString->Length = AnsiString->MaximumLength = 0;
    }
}

namespace orvk {
// Gives out a new pool buffer that the caller releases with RtlFreeUnicodeString. A buffer already
// held by out is not freed, and out is untouched on failure.
NTSTATUS make_unicode(PUNICODE_STRING out, const std::u16string &text)
{
    size_t bytes = text.size() * sizeof(WCHAR);
    // With the terminator added, 65532 bytes become 65534, which still fits the USHORT
    // MaximumLength.
    if (bytes > 65532)
        return STATUS_INVALID_PARAMETER;
    auto buf = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
    if (buf == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buf, text.data(), bytes);
    buf[text.size()] = 0;
    out->Buffer = buf;
    out->Length = static_cast<USHORT>(bytes);
    out->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    return STATUS_SUCCESS;
}
}  // namespace orvk

// Treats the source bytes as UTF-8. With AllocateDestinationString the caller gets a pool buffer
// to free; otherwise Destination must already describe a buffer, and it is left unchanged if the
// text does not fit.
extern "C" NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING Destination, const ANSI_STRING *Source,
                                                 BOOLEAN AllocateDestinationString)
{
    std::u16string text = to_u16(reinterpret_cast<const char *>(Source->Buffer), Source->Length);
    if (AllocateDestinationString)
        return make_unicode(Destination, text);
    size_t bytes = text.size() * sizeof(WCHAR);
    if (bytes > Destination->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    std::memcpy(Destination->Buffer, text.data(), bytes);
    Destination->Length = static_cast<USHORT>(bytes);
    // The terminator is optional: text that fills the buffer exactly still succeeds without one.
    if (bytes + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[text.size()] = 0;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING Destination, PCUNICODE_STRING Source,
                                                 BOOLEAN AllocateDestinationString)
{
    std::string text = to_utf8(u16_of(Source));
    // Applies to both modes and keeps size plus terminator within a USHORT.
    if (text.size() > 65534)
        return STATUS_INVALID_PARAMETER;
    if (AllocateDestinationString) {
        auto buf = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, text.size() + 1, kStringTag));
        if (buf == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        Destination->Buffer = buf;
        // Must be set before the shared tail below, whose terminator test reads it. For an
        // allocated buffer that test then holds, so the result is terminated.
        Destination->MaximumLength = static_cast<USHORT>(text.size() + 1);
    } else if (text.size() > Destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(Destination->Buffer, text.data(), text.size());
    Destination->Length = static_cast<USHORT>(text.size());
    if (text.size() < Destination->MaximumLength)
        Destination->Buffer[text.size()] = 0;
    return STATUS_SUCCESS;
}

// A bytewise comparison is enough because the GUID fields, 4 + 2 + 2 + 8 bytes, leave no padding.
extern "C" BOOLEAN IsEqualGUID(const GUID *a, const GUID *b)
{
    return std::memcmp(a, b, sizeof(GUID)) == 0 ? TRUE : FALSE;
}

// Allocates the string, which the caller frees with RtlFreeUnicodeString. The 38 upper-case
// characters give Length 76 and MaximumLength 78.
extern "C" NTSTATUS RtlStringFromGUID(REFGUID Guid, PUNICODE_STRING GuidString)
{
    return make_unicode(GuidString, to_u16(guid_text(*Guid, true)));
}

// Accepts only the braced form that guid_text produces, with hex digits in either case. The result
// is built in a local, so *Guid keeps its old value on failure.
extern "C" NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID *Guid)
{
    std::string s = to_utf8(u16_of(GuidString));
    // The size test comes first so that the fixed indexes after it stay in bounds.
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
        return STATUS_INVALID_PARAMETER;
    // Reads exactly n hex digits and rejects signs, spaces and anything else. "1aF" builds up as
    // 0x1, 0x1A, 0x1AF. The output is written only on success.
    auto hex = [&](size_t pos, size_t n, uint64_t *out) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = s[pos + i];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        *out = v;
        return true;
    };
    uint64_t d1, d2, d3, b;
    GUID g{};
    if (!hex(1, 8, &d1) || !hex(10, 4, &d2) || !hex(15, 4, &d3))
        return STATUS_INVALID_PARAMETER;
    g.Data1 = static_cast<ULONG>(d1);
    g.Data2 = static_cast<USHORT>(d2);
    g.Data3 = static_cast<USHORT>(d3);
    // Offsets of the eight byte pairs; the step from 22 to 25 jumps over the dash at 24.
    const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(pos[i], 2, &b))
            return STATUS_INVALID_PARAMETER;
        g.Data4[i] = static_cast<UCHAR>(b);
    }
    *Guid = g;
    return STATUS_SUCCESS;
}

// The list is circular, and an empty head points at itself. This must run before the other list
// calls: a zeroed head does not count as empty, and inserting into it would follow null links.
// None of these functions takes a lock.
extern "C" VOID InitializeListHead(PLIST_ENTRY ListHead) { ListHead->Flink = ListHead->Blink = ListHead; }

extern "C" BOOLEAN IsListEmpty(const LIST_ENTRY *ListHead) { return ListHead->Flink == ListHead ? TRUE : FALSE; }

extern "C" VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    // In an empty list this is the head itself, so the same four assignments cover that case.
    PLIST_ENTRY last = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = last;
    last->Flink = Entry;
    ListHead->Blink = Entry;
}

extern "C" VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY first = ListHead->Flink;
    Entry->Flink = first;
    Entry->Blink = ListHead;
    first->Blink = Entry;
    ListHead->Flink = Entry;
}

// Unlinks an entry without needing the head. Returns TRUE when both neighbours were the same node,
// meaning that removing the last entry left the list empty; with head, A and B, removing A returns
// FALSE.
extern "C" BOOLEAN RemoveEntryList(PLIST_ENTRY Entry)
{
    PLIST_ENTRY f = Entry->Flink, b = Entry->Blink;
    b->Flink = f;
    f->Blink = b;
    // Linking the entry to itself makes a repeated removal harmless, as it no longer touches its
    // old neighbours.
    Entry->Flink = Entry->Blink = Entry;
    return f == b ? TRUE : FALSE;
}

// On an empty list this returns ListHead itself rather than null, so callers should check
// IsListEmpty before treating the result as an entry.
extern "C" PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY e = ListHead->Flink;
    RemoveEntryList(e);
    return e;
}

// Takes the newest entry added by InsertTailList; an empty list again yields ListHead.
extern "C" PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY e = ListHead->Blink;
    RemoveEntryList(e);
    return e;
}
