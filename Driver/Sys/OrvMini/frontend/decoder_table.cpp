// The decoder records by type. Each chip driver defines its record in its
// own file.
#include "frontend/decoder.h"

extern "C" {
// Maps a decoder type number to the address of that type's constant record. The records are only
// declared here, with C linkage, and the linker binds each name to its definition, so a new type
// needs both a declaration and a case in the switch.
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
    // Types 11 and 13 share one record, so the returned address cannot tell a caller which of the
    // two it asked for.
    case 11:
    case 13:
        return &Decoder_RecordQX4410;
    default:  // 6, 12, 14 and above
        // Null means there is no record for the type; test for it before using any slot.
        return nullptr;
    }
}
