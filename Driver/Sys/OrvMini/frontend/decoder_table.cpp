// The decoder records by type, and the records of the decoder types whose
// chip drivers are not built yet: they carry their type and I2C address and
// refuse every operation (binding fails, a scan passes them by). A chip
// driver replaces its pending record with its own in its own file.
#include "frontend/decoder.h"

extern "C" {
extern const DECODER_CONTEXT Decoder_RecordType0;
extern const DECODER_CONTEXT Decoder_RecordType1;
extern const DECODER_CONTEXT Decoder_RecordType2;
extern const DECODER_CONTEXT Decoder_RecordType3;
extern const DECODER_CONTEXT Decoder_RecordORV7781;
extern const DECODER_CONTEXT Decoder_RecordTI5150;
extern const DECODER_CONTEXT Decoder_RecordType7;
extern const DECODER_CONTEXT Decoder_RecordType8;
extern const DECODER_CONTEXT Decoder_RecordType9;
extern const DECODER_CONTEXT Decoder_RecordType10;
extern const DECODER_CONTEXT Decoder_RecordQX4410;
}

extern "C" PCDECODER_CONTEXT Decoder_GetRecord(ULONG Type)
{
    switch (Type) {
    case 0:
        return &Decoder_RecordType0;
    case 1:
        return &Decoder_RecordType1;
    case 2:
        return &Decoder_RecordType2;
    case 3:
        return &Decoder_RecordType3;
    case 4:
        return &Decoder_RecordORV7781;
    case 5:
        return &Decoder_RecordTI5150;
    case 7:
        return &Decoder_RecordType7;
    case 8:
        return &Decoder_RecordType8;
    case 9:
        return &Decoder_RecordType9;
    case 10:
        return &Decoder_RecordType10;
    case 11:
    case 13:
        return &Decoder_RecordQX4410;
    default:  // 6, 12, 14 and above
        return nullptr;
    }
}

// ---- pending records ----

namespace {

NTSTATUS refuse_status(PDUROVUZO_DEVICE_CONTEXT) { return STATUS_NOT_IMPLEMENTED; }
BOOLEAN refuse_boolean(PDUROVUZO_DEVICE_CONTEXT) { return FALSE; }
NTSTATUS refuse_set_value(PDUROVUZO_DEVICE_CONTEXT, ULONG) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS refuse_set_color(PDUROVUZO_DEVICE_CONTEXT, ULONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
ULONG refuse_pixel_count(PDUROVUZO_DEVICE_CONTEXT, ULONG) { return 0; }
ULONG refuse_parse(PDUROVUZO_DEVICE_CONTEXT, PUCHAR, PULONG, ULONG) { return 0; }
BOOLEAN refuse_get_pair(PDUROVUZO_DEVICE_CONTEXT, PULONG, PULONG) { return FALSE; }
BOOLEAN refuse_set_pair(PDUROVUZO_DEVICE_CONTEXT, ULONG, ULONG) { return FALSE; }
BOOLEAN refuse_scale(PDUROVUZO_DEVICE_CONTEXT, ULONG, ULONG, ULONG, ULONG, ULONG) { return FALSE; }
ULONG refuse_version(PDUROVUZO_DEVICE_CONTEXT) { return 0; }
BOOLEAN refuse_get_status(PDUROVUZO_DEVICE_CONTEXT, PULONG) { return FALSE; }

}  // namespace

#define PENDING_RECORD(name, type, address, properties, scl, sda)                                                  \
    extern "C" const DECODER_CONTEXT name = {                                                                      \
        type,           address,          {},               properties,       nullptr,         scl,                \
        sda,            refuse_status,    refuse_status,    refuse_boolean,   refuse_set_value, refuse_set_value,  \
        refuse_set_color, refuse_pixel_count, refuse_status, refuse_boolean,  refuse_boolean,  refuse_boolean,     \
        refuse_boolean, refuse_parse,     refuse_boolean,   refuse_boolean,   refuse_get_pair, refuse_boolean,     \
        refuse_get_pair, refuse_set_pair, refuse_get_pair,  refuse_scale,     refuse_version,  refuse_get_status,  \
        refuse_get_status}

PENDING_RECORD(Decoder_RecordType0, 0, 0x00, 6, 4, 8);
PENDING_RECORD(Decoder_RecordType1, 1, 0x4A, 7, 4, 8);
PENDING_RECORD(Decoder_RecordType2, 2, 0x42, 7, 4, 8);
PENDING_RECORD(Decoder_RecordType3, 3, 0x42, 7, 4, 8);
PENDING_RECORD(Decoder_RecordORV7781, 4, 0x40, 7, 4, 8);
PENDING_RECORD(Decoder_RecordType7, 7, 0x88, 7, 7, 8);
PENDING_RECORD(Decoder_RecordType8, 8, 0x88, 7, 7, 8);
PENDING_RECORD(Decoder_RecordType9, 9, 0x88, 7, 7, 8);
PENDING_RECORD(Decoder_RecordType10, 10, 0x88, 7, 7, 8);
PENDING_RECORD(Decoder_RecordQX4410, 11, 0xEE, 7, 4, 8);
