// Property requests: the pin set of a filter, the connection and stream sets
// of a pin, and every other set through the minidriver's property tables,
// checked as the stream class checks them before the minidriver sees the
// request (unknown set or id, get or set not supported, request or data
// buffer below the item's minimum).
#include <cstring>
#include <string>

#include "internal.h"

namespace ks {

namespace {

// A request's two buffers, copied into the class's reach.
struct Buffers {
    PKSPROPERTY property = nullptr;  // InputBufferLength bytes
    ULONG input = 0;
    PVOID data = nullptr;  // OutputBufferLength bytes (the program's contents copied in)
    ULONG output = 0;
    // The program's own output buffer. Only property_request touches it, to copy the contents in
    // at the start and an answer out at the end; the code in between works on `data`.
    PVOID user_data = nullptr;
    // Frees the copies on each return path of property_request, including the one where the second
    // allocation fails and `data` is still null.
    ~Buffers()
    {
        if (property != nullptr)
            ExFreePoolWithTag(property, kBufferTag);
        if (data != nullptr)
            ExFreePoolWithTag(data, kBufferTag);
    }
};

// Writes an answer of `size` bytes by the sizing rule of variable answers:
// an empty buffer learns the size (STATUS_BUFFER_OVERFLOW), a buffer that
// holds the answer gets it, any other is too small.
NTSTATUS answer(Buffers &b, const void *bytes, ULONG size, ULONG_PTR *information)
{
    // With an empty buffer `data` is null, so this branch also keeps the copy below from being
    // reached without a target.
    if (b.output == 0) {
        *information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    // For example, the name "Capture" takes 16 bytes: a buffer of 0 learns 16, a buffer of 10 is
    // refused with no size, and one of 16 or more is filled.
    if (b.output < size) {
        *information = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(b.data, bytes, size);
    *information = size;
    return STATUS_SUCCESS;
}

// A KSMULTIPLE_ITEM answer: as `answer`, and a buffer of exactly the head
// gets the head alone.
NTSTATUS answer_multiple(Buffers &b, const std::vector<UCHAR> &bytes, ULONG_PTR *information)
{
    // The head's Size field tells the program how much to allocate for the second call. An empty
    // list is exactly one head long, so it goes to `answer`, which copies the same bytes.
    if (b.output == sizeof(KSMULTIPLE_ITEM) && bytes.size() > sizeof(KSMULTIPLE_ITEM)) {
        std::memcpy(b.data, bytes.data(), sizeof(KSMULTIPLE_ITEM));
        *information = sizeof(KSMULTIPLE_ITEM);
        return STATUS_SUCCESS;
    }
    return answer(b, bytes.data(), static_cast<ULONG>(bytes.size()), information);
}

// The sizing rule of `answer` for a value of fixed size. T is copied byte by byte, so it has to be
// a plain structure or number without pointers the program would have to follow.
template <typename T>
NTSTATUS answer_value(Buffers &b, const T &value, ULONG_PTR *information)
{
    if (b.output < sizeof(T)) {
        *information = b.output == 0 ? sizeof(T) : 0;
        return b.output == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(b.data, &value, sizeof(T));
    *information = sizeof(T);
    return STATUS_SUCCESS;
}

// Builds a KSMULTIPLE_ITEM list: the head, then the items one after the other. With `pad`, each
// item is rounded up to 8 bytes so that the next one starts aligned. Items of 64 and 100 bytes
// give 8 + 64 + 104 = 176 bytes and a count of 2.
std::vector<UCHAR> multiple(const std::vector<std::pair<const void *, ULONG>> &items, bool pad)
{
    std::vector<UCHAR> out(sizeof(KSMULTIPLE_ITEM));
    for (auto &it : items) {
        size_t at = out.size();
        ULONG size = pad ? (it.second + 7) & ~7u : it.second;
        // The item's slot is filled with zeros before the copy, so the padding reaches the program
        // as zeros. `at` is an offset because the resize can move the storage.
        out.resize(at + size, 0);
        std::memcpy(out.data() + at, it.first, it.second);
    }
    // The head goes in last, into the room reserved at the start, since the total is known only
    // now. Size counts the head and the padding as well as the items.
    KSMULTIPLE_ITEM head{static_cast<ULONG>(out.size()), static_cast<ULONG>(items.size())};
    std::memcpy(out.data(), &head, sizeof head);
    return out;
}

// Gives the display text for a pin's name GUID. A null or unlisted GUID yields "Pin", so the
// caller can build a string from the result without a test.
const char16_t *pin_name(const GUID *name)
{
    struct Entry {
        const GUID *guid;
        const char16_t *text;
    };
    static const Entry names[] = {
        {&PINNAME_VIDEO_CAPTURE, u"Capture"}, {&PINNAME_VIDEO_PREVIEW, u"Preview"},
        {&PINNAME_VIDEO_STILL, u"Still"},     {&PINNAME_VIDEO_ANALOGVIDEOIN, u"Analog Video In"},
        {&PINNAME_VIDEO_VBI, u"VBI"},         {&PINNAME_VIDEO_VIDEOPORT, u"VideoPort"},
        {&PINNAME_VIDEO_NABTS, u"NABTS"},     {&PINNAME_VIDEO_CC, u"CC"},
    };
    if (name != nullptr)
        for (const Entry &e : names)
            if (IsEqualGUID(e.guid, name))
                return e.text;
    return u"Pin";
}

struct IntersectArgs {
    STREAM_DATA_INTERSECT_INFO info;
};

// Stores a pointer to the caller's arguments, not a copy. This works because device_request waits
// for completion, so the caller's stack frame outlives the request.
void fill_intersect(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.IntersectInfo = &static_cast<IntersectArgs *>(arg)->info;
}

// Finds a common format by offering the program's data ranges to the minidriver one at a time, in
// their order. The first result other than STATUS_NO_MATCH, success or failure, ends the search
// and is returned. The input is a KSP_PIN, a KSMULTIPLE_ITEM head and then the ranges.
NTSTATUS intersect(Adapter *a, Buffers &b, ULONG pin, ULONG_PTR *information)
{
    *information = 0;
    ULONG head = sizeof(KSP_PIN);
    if (b.input < head + sizeof(KSMULTIPLE_ITEM))
        return STATUS_INVALID_BUFFER_SIZE;
    auto *bytes = reinterpret_cast<const UCHAR *>(b.property);
    KSMULTIPLE_ITEM list;
    std::memcpy(&list, bytes + head, sizeof list);
    // Size comes from the program: it must cover its own head and fit in what follows the KSP_PIN.
    // The length test above keeps the subtraction from wrapping below zero.
    if (list.Size < sizeof(KSMULTIPLE_ITEM) || list.Size > b.input - head)
        return STATUS_INVALID_PARAMETER;
    // Both are offsets from the start of the input. `at` never passes `end` in the loop, so the
    // unsigned difference `end - at` is always the number of bytes left.
    ULONG at = head + sizeof(KSMULTIPLE_ITEM), end = head + list.Size;
    for (ULONG i = 0; i < list.Count; ++i) {
        // Count is also the program's claim, so each round checks the remaining bytes itself. If
        // Count promises more ranges than an exactly filled list holds, the request ends here as
        // invalid.
        if (end - at < sizeof(KSDATARANGE))
            return STATUS_INVALID_PARAMETER;
        KSDATARANGE range;
        std::memcpy(&range, bytes + at, sizeof range);
        if (range.FormatSize < sizeof(KSDATARANGE) || range.FormatSize > end - at)
            return STATUS_INVALID_PARAMETER;
        // the range, 8-byte aligned, in the class's reach
        auto *copy = static_cast<PKSDATARANGE>(ExAllocatePoolWithTag(NonPagedPool, range.FormatSize, kBufferTag));
        if (copy == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::memcpy(copy, bytes + at, range.FormatSize);
        // The minidriver gets the class's copy of the program's output buffer and its length, so
        // its answer lands in `b.data` and property_request passes it on.
        IntersectArgs args{{pin, copy, b.data, b.output}};
        ULONG transferred = 0;
        NTSTATUS s = device_request(a, SRB_GET_DATA_INTERSECTION, fill_intersect, &args, &transferred);
        // Freed before the result is looked at, so that both the return and the next round leave
        // nothing allocated.
        ExFreePoolWithTag(copy, kBufferTag);
        if (s != STATUS_NO_MATCH) {
            *information = transferred;
            return s;
        }
        // Ranges start on 8-byte boundaries, but the last one may come without its padding. With
        // 100 bytes left and a FormatSize of 100 the step is 104, which ends the walk with no
        // match instead of moving `at` past `end`.
        ULONG step = (range.FormatSize + 7) & ~7u;
        if (step > end - at)
            break;
        at += step;
    }
    return STATUS_NO_MATCH;
}

// KSPROPSETID_Pin on a filter.
NTSTATUS pin_property(Adapter *a, Buffers &b, ULONG_PTR *information)
{
    *information = 0;
    const KSPROPERTY &p = *b.property;
    // The topology flag is masked out before the comparison. Set support is answered before the id
    // is looked at, so it succeeds for any id.
    if ((p.Flags & ~KSPROPERTY_TYPE_TOPOLOGY) == KSPROPERTY_TYPE_SETSUPPORT)
        return STATUS_SUCCESS;
    if ((p.Flags & ~KSPROPERTY_TYPE_TOPOLOGY) != KSPROPERTY_TYPE_GET)
        return STATUS_NOT_FOUND;
    // The pin count concerns the whole filter, so this item needs no KSP_PIN and is answered
    // before the check for the longer input.
    if (p.Id == KSPROPERTY_PIN_CTYPES)
        return answer_value(b, stream_count(a), information);
    if (p.Id > KSPROPERTY_PIN_PROPOSEDATAFORMAT)
        return STATUS_NOT_FOUND;
    if (b.input < sizeof(KSP_PIN))
        return STATUS_INVALID_BUFFER_SIZE;
    ULONG id = reinterpret_cast<const KSP_PIN *>(b.property)->PinId;
    // Handled before the adapter lock is taken, because it waits for the minidriver.
    // StreamClassScheduleTimer takes the same lock for the device timer, so a minidriver that
    // scheduled one while serving this request would deadlock.
    if (p.Id == KSPROPERTY_PIN_DATAINTERSECTION) {
        if (stream_info(a, id) == nullptr)
            return STATUS_INVALID_PARAMETER;
        return intersect(a, b, id, information);
    }
    // Held until the return, so the stream information and the instance counts are read under one
    // lock and the answer is copied from the tables before it is released.
    std::unique_lock<std::mutex> hold(a->state->lock);
    PHW_STREAM_INFORMATION info = stream_info(a, id);
    if (info == nullptr)
        return STATUS_INVALID_PARAMETER;
    switch (p.Id) {
    case KSPROPERTY_PIN_CINSTANCES:
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
        // Possible instances come from the minidriver's table, current ones from the class's own
        // count. `id` serves as an index only after stream_info has accepted it.
        KSPIN_CINSTANCES c{info->NumberOfPossibleInstances, a->state->instances[id]};
        return answer_value(b, c, information);
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES:
        return answer_value(b, ULONG(0), information);
    case KSPROPERTY_PIN_DATAFLOW:
        return answer_value(b, static_cast<ULONG>(info->DataFlow), information);
    case KSPROPERTY_PIN_COMMUNICATION:
        return answer_value(b, static_cast<ULONG>(info->BridgeStream ? KSPIN_COMMUNICATION_BRIDGE
                                                                     : KSPIN_COMMUNICATION_BOTH),
                            information);
    case KSPROPERTY_PIN_DATARANGES:
    case KSPROPERTY_PIN_CONSTRAINEDDATARANGES: {
        std::vector<std::pair<const void *, ULONG>> items;
        for (ULONG i = 0; i < info->NumberOfFormatArrayEntries; ++i) {
            PKSDATAFORMAT r = info->StreamFormatsArray[i];
            // Null entries and entries too short for a KSDATARANGE are left out, so the count in
            // the answer can be lower than NumberOfFormatArrayEntries.
            if (r != nullptr && r->FormatSize >= sizeof(KSDATARANGE))
                items.emplace_back(r, r->FormatSize);
        }
        // Padded to 8 bytes, the same spacing `intersect` expects when a program sends such a list
        // back.
        return answer_multiple(b, multiple(items, true), information);
    }
    case KSPROPERTY_PIN_INTERFACES: {
        KSPIN_INTERFACE standard{};
        standard.Set = KSINTERFACESETID_Standard;
        standard.Id = KSINTERFACE_STANDARD_STREAMING;
        return answer_multiple(b, multiple({{&standard, sizeof standard}}, false), information);
    }
    case KSPROPERTY_PIN_MEDIUMS: {
        std::vector<std::pair<const void *, ULONG>> items;
        KSPIN_MEDIUM standard{};
        standard.Set = KSMEDIUMSETID_Standard;
        // A stream that lists no mediums is reported with the standard one, so the answer holds at
        // least one item. `standard` is declared outside the branch because `items` keeps only its
        // address until `multiple` copies it.
        if (info->MediumsCount == 0 || info->Mediums == nullptr)
            items.emplace_back(&standard, sizeof standard);
        for (ULONG i = 0; info->Mediums != nullptr && i < info->MediumsCount; ++i)
            items.emplace_back(&info->Mediums[i], sizeof(KSPIN_MEDIUM));
        return answer_multiple(b, multiple(items, false), information);
    }
    case KSPROPERTY_PIN_CATEGORY:
        if (info->Category == nullptr)
            return STATUS_NOT_FOUND;
        return answer_value(b, *info->Category, information);
    case KSPROPERTY_PIN_NAME: {
        // The name GUID is preferred, then the category, then the default text. The size includes
        // the terminating zero: "VBI" is (3 + 1) * 2 = 8 bytes.
        std::u16string text = pin_name(info->Name != nullptr ? info->Name : info->Category);
        return answer(b, text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(char16_t)), information);
    }
    default:
        return STATUS_NOT_FOUND;
    }
}

// The description of a property item for KSPROPERTY_TYPE_BASICSUPPORT.
NTSTATUS basic_support(const KSPROPERTY_ITEM &item, Buffers &b, ULONG_PTR *information)
{
    KSPROPERTY_DESCRIPTION d{};
    // The flags follow from which handlers the item has. They are computed from the table alone,
    // without asking the minidriver.
    d.AccessFlags = KSPROPERTY_TYPE_BASICSUPPORT | (item.GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                    (item.SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    std::vector<UCHAR> tail;
    // Without a values table the description stays at the general type set and no members. With
    // one, each members list is appended to `tail` as its header followed by its data.
    if (item.Values != nullptr) {
        d.PropTypeSet = item.Values->PropTypeSet;
        d.MembersListCount = item.Values->MembersListCount;
        for (ULONG i = 0; i < item.Values->MembersListCount; ++i) {
            const KSPROPERTY_MEMBERSLIST &list = item.Values->MembersList[i];
            size_t at = tail.size();
            // The product is taken in 64 bits because in 32 it could wrap: 0x10000 members of
            // 0x10000 bytes would come out as 0 and pass the limit below.
            uint64_t bytes = uint64_t(list.MembersHeader.MembersSize) * list.MembersHeader.MembersCount;
            // A list above 4096 bytes or without data is reduced to its header. Its MembersCount
            // is then set to 0, so that the program does not look for members that were not sent.
            if (bytes > 4096 || list.Members == nullptr)
                bytes = 0;
            tail.resize(at + sizeof(KSPROPERTY_MEMBERSHEADER) + bytes);
            KSPROPERTY_MEMBERSHEADER h = list.MembersHeader;
            if (bytes == 0)
                h.MembersCount = 0;
            std::memcpy(tail.data() + at, &h, sizeof h);
            if (bytes != 0)
                std::memcpy(tail.data() + at + sizeof h, list.Members, bytes);
        }
    }
    d.DescriptionSize = static_cast<ULONG>(sizeof d + tail.size());
    // A buffer of one ULONG asks for the access flags only. A buffer of exactly the description
    // gets it without the lists, and its DescriptionSize, set to the full length, tells the
    // program what to allocate for the rest.
    if (b.output == sizeof(ULONG))
        return answer_value(b, d.AccessFlags, information);
    if (b.output == sizeof d && !tail.empty())
        return answer_value(b, d, information);
    std::vector<UCHAR> all(sizeof d);
    std::memcpy(all.data(), &d, sizeof d);
    all.insert(all.end(), tail.begin(), tail.end());
    return answer(b, all.data(), static_cast<ULONG>(all.size()), information);
}

struct PropertyArgs {
    STREAM_PROPERTY_DESCRIPTOR descriptor;
};

void fill_property(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.PropertyInfo = &static_cast<PropertyArgs *>(arg)->descriptor;
}

// A set of the minidriver's table, device or stream.
NTSTATUS table_property(Adapter *a, Pin *pin, const KSPROPERTY_SET *sets, ULONG count, Buffers &b,
                        ULONG_PTR *information)
{
    *information = 0;
    const KSPROPERTY &p = *b.property;
    // `count` stands for "not found". A null table skips the loop and ends up there too, so
    // callers can pass a null pointer with any count.
    ULONG index = count;
    for (ULONG i = 0; sets != nullptr && i < count; ++i) {
        if (sets[i].Set != nullptr && IsEqualGUID(sets[i].Set, &p.Set)) {
            index = i;
            break;
        }
    }
    if (index == count)
        return STATUS_PROPSET_NOT_FOUND;
    ULONG type = p.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    // Asks only whether the set exists, so it is answered before the id is searched for and any id
    // will do.
    if (type == KSPROPERTY_TYPE_SETSUPPORT)
        return STATUS_SUCCESS;
    const KSPROPERTY_SET &set = sets[index];
    const KSPROPERTY_ITEM *item = nullptr;
    for (ULONG i = 0; set.PropertyItem != nullptr && i < set.PropertiesCount; ++i) {
        if (set.PropertyItem[i].PropertyId == p.Id) {
            item = &set.PropertyItem[i];
            break;
        }
    }
    if (item == nullptr)
        return STATUS_NOT_FOUND;
    // Answered from the table without a request to the minidriver, and before the item's minimum
    // sizes are applied.
    if (type == KSPROPERTY_TYPE_BASICSUPPORT)
        return basic_support(*item, b, information);
    if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    bool get = type == KSPROPERTY_TYPE_GET;
    if ((get && item->GetPropertyHandler == nullptr) || (!get && item->SetPropertyHandler == nullptr))
        return STATUS_NOT_FOUND;
    if (b.input < item->MinProperty || b.input < sizeof(KSPROPERTY))
        return STATUS_INVALID_BUFFER_SIZE;
    // Only a get with an empty buffer learns the minimum. With a MinData of 8, a get with 0 bytes
    // reports 8 and STATUS_BUFFER_OVERFLOW, while a get with 4 bytes or a set with 0 is too small.
    if (b.output < item->MinData) {
        if (get && b.output == 0) {
            *information = item->MinData;
            return STATUS_BUFFER_OVERFLOW;
        }
        return STATUS_BUFFER_TOO_SMALL;
    }
    // `index` is the position of the set in the minidriver's own array, so the minidriver can tell
    // its sets apart by number. The pointers lead to the class's copies, which live until
    // property_request returns.
    PropertyArgs args{{b.property, index, b.data, b.input, b.output}};
    ULONG transferred = 0;
    NTSTATUS s;
    if (pin == nullptr)
        s = device_request(a, get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY, fill_property, &args,
                           &transferred);
    else
        s = control_request(pin, get ? SRB_GET_STREAM_PROPERTY : SRB_SET_STREAM_PROPERTY, fill_property, &args,
                            &transferred);
    *information = transferred;
    return s;
}

struct FormatArgs {
    PKSDATAFORMAT format;
};

void fill_format(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.OpenFormat = static_cast<FormatArgs *>(arg)->format;
}

void fill_state(PHW_STREAM_REQUEST_BLOCK, void *) {}

// The program passes the clock handle as a ULONG. Going through ULONG_PTR widens it with zeros
// where a HANDLE is larger.
void fill_clock(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.MasterClockHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(*static_cast<ULONG *>(arg)));
}

// The class's own items of a pin: state, data format, master clock. Returns
// STATUS_NOT_FOUND with *handled false for items the minidriver answers.
NTSTATUS pin_class_property(Pin *pin, Buffers &b, bool *handled, ULONG_PTR *information)
{
    *handled = true;
    *information = 0;
    const KSPROPERTY &p = *b.property;
    ULONG type = p.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (IsEqualGUID(&p.Set, &KSPROPSETID_Connection)) {
        switch (p.Id) {
        case KSPROPERTY_CONNECTION_STATE:
            if (type == KSPROPERTY_TYPE_SET) {
                // A set carries its value in the output buffer, which property_request has copied
                // into `b.data`; that is why the output length is tested here.
                if (b.output < sizeof(KSSTATE))
                    return STATUS_BUFFER_TOO_SMALL;
                KSSTATE state;
                std::memcpy(&state, b.data, sizeof state);
                if (state < KSSTATE_STOP || state > KSSTATE_RUN)
                    return STATUS_INVALID_PARAMETER;
                return set_pin_state(pin, state);
            }
            if (type == KSPROPERTY_TYPE_GET) {
                if (b.output < sizeof(KSSTATE))
                    return b.output == 0 ? (*information = sizeof(KSSTATE), STATUS_BUFFER_OVERFLOW)
                                         : STATUS_BUFFER_TOO_SMALL;
                ULONG transferred = 0;
                KSSTATE state = pin->state;
                // The state reported is the one the class holds; the request contributes only its
                // status. The state is stored whatever that status is, because property_request
                // also hands it out with the warning STATUS_NO_DATA_DETECTED.
                NTSTATUS s = control_request(pin, SRB_GET_STREAM_STATE, fill_state, nullptr, &transferred);
                if (s == STATUS_NOT_IMPLEMENTED)
                    s = STATUS_SUCCESS;  // the class knows the state it set
                std::memcpy(b.data, &state, sizeof state);
                *information = sizeof state;
                return s;
            }
            return type == KSPROPERTY_TYPE_SETSUPPORT ? STATUS_SUCCESS : STATUS_NOT_FOUND;
        case KSPROPERTY_CONNECTION_DATAFORMAT:
        case KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT: {
            bool propose = p.Id == KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT;
            if (type == KSPROPERTY_TYPE_GET && !propose) {
                return answer(b, pin->format, pin->format->FormatSize, information);
            }
            if (type != KSPROPERTY_TYPE_SET)
                return type == KSPROPERTY_TYPE_SETSUPPORT ? STATUS_SUCCESS : STATUS_NOT_FOUND;
            KSDATAFORMAT head;
            if (b.output < sizeof head)
                return STATUS_BUFFER_TOO_SMALL;
            std::memcpy(&head, b.data, sizeof head);
            // FormatSize becomes the length of the allocation and the copy below, so it must lie
            // between the fixed head and what the program supplied.
            if (head.FormatSize < sizeof head || head.FormatSize > b.output)
                return STATUS_INVALID_PARAMETER;
            auto *copy = static_cast<PKSDATAFORMAT>(ExAllocatePoolWithTag(NonPagedPool, head.FormatSize, kStreamTag));
            if (copy == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            std::memcpy(copy, b.data, head.FormatSize);
            FormatArgs args{copy};
            NTSTATUS s = control_request(pin, propose ? SRB_PROPOSE_DATA_FORMAT : SRB_SET_DATA_FORMAT, fill_format,
                                         &args);
            if (NT_SUCCESS(s) && !propose) {
                // After an accepted change `copy` points to the old format, so the single free
                // below releases the old format on a change and the new copy on a failure or a
                // proposal. Both must carry kStreamTag.
                std::swap(pin->format, copy);
            }
            ExFreePoolWithTag(copy, kStreamTag);
            return s;
        }
        default:
            break;
        }
    } else if (IsEqualGUID(&p.Set, &KSPROPSETID_Stream) && p.Id == KSPROPERTY_STREAM_MASTERCLOCK) {
        if (type == KSPROPERTY_TYPE_GET)
            return answer_value(b, ULONG(0), information);
        if (type == KSPROPERTY_TYPE_SET) {
            if (b.output < sizeof(ULONG))
                return STATUS_BUFFER_TOO_SMALL;
            ULONG handle;
            std::memcpy(&handle, b.data, sizeof handle);
            NTSTATUS s = control_request(pin, SRB_INDICATE_MASTER_CLOCK, fill_clock, &handle);
            // A minidriver that does not implement the indication does not fail the set: the class
            // still records whether the pin has a clock. A handle of 0 takes the clock away.
            if (s == STATUS_NOT_IMPLEMENTED)
                s = STATUS_SUCCESS;
            if (NT_SUCCESS(s))
                pin->clock = handle != 0;
            return s;
        }
        return type == KSPROPERTY_TYPE_SETSUPPORT ? STATUS_SUCCESS : STATUS_NOT_FOUND;
    }
    *handled = false;
    return STATUS_NOT_FOUND;
}

}  // namespace

// Copies both of the program's buffers into pool, routes the request by pin and set, and copies an
// answer back. A filter's pin set goes to pin_property; a pin's request is first offered to
// pin_class_property; the rest is looked up in the minidriver's tables.
NTSTATUS property_request(Adapter *a, Pin *pin, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus.Information = 0;
    Buffers b;
    b.input = sp->Parameters.DeviceIoControl.InputBufferLength;
    b.output = sp->Parameters.DeviceIoControl.OutputBufferLength;
    b.user_data = irp->UserBuffer;
    const void *user_in = sp->Parameters.DeviceIoControl.Type3InputBuffer;
    if (b.input < sizeof(KSPROPERTY) || user_in == nullptr)
        return STATUS_INVALID_BUFFER_SIZE;
    if (b.output != 0 && b.user_data == nullptr)
        return STATUS_INVALID_PARAMETER;
    b.property = static_cast<PKSPROPERTY>(ExAllocatePoolWithTag(NonPagedPool, b.input, kBufferTag));
    if (b.property == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The checks and the minidriver work on this one copy, so a size tested once stays the same
    // even if the program changes its buffer meanwhile.
    std::memcpy(b.property, user_in, b.input);
    if (b.output != 0) {
        b.data = ExAllocatePoolWithTag(NonPagedPool, b.output, kBufferTag);
        if (b.data == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::memcpy(b.data, b.user_data, b.output);
    }
    ULONG_PTR information = 0;
    NTSTATUS s;
    if (pin == nullptr) {
        if (IsEqualGUID(&b.property->Set, &KSPROPSETID_Pin)) {
            s = pin_property(a, b, &information);
        } else {
            // Without a descriptor the table is passed as null and empty, and the request ends in
            // STATUS_PROPSET_NOT_FOUND.
            PHW_STREAM_DESCRIPTOR d = a->state->descriptor;
            s = table_property(a, nullptr, d != nullptr ? d->StreamHeader.DevicePropertiesArray : nullptr,
                               d != nullptr ? d->StreamHeader.NumDevPropArrayEntries : 0, b, &information);
        }
    } else {
        bool handled;
        s = pin_class_property(pin, b, &handled, &information);
        if (!handled) {
            PHW_STREAM_INFORMATION info = stream_info(a, pin->stream);
            s = table_property(a, pin, info != nullptr ? info->StreamPropertiesArray : nullptr,
                               info != nullptr ? info->NumStreamPropArrayEntries : 0, b, &information);
        }
    }
    // what a get or support query answered goes back to the program
    ULONG type = b.property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    bool answered = NT_SUCCESS(s) || s == STATUS_NO_DATA_DETECTED;  // a warning that comes with the state
    // The length is the smaller of what was reported and what the buffer holds, since
    // `information` can come from the minidriver. A set copies nothing back.
    if (answered && b.output != 0 && (type == KSPROPERTY_TYPE_GET || type == KSPROPERTY_TYPE_BASICSUPPORT))
        std::memcpy(b.user_data, b.data, information < b.output ? information : b.output);
    // Stored on failures too: with STATUS_BUFFER_OVERFLOW this is how the program learns the size
    // it needs.
    irp->IoStatus.Information = information;
    return s;
}

}  // namespace ks
