// The device property sets the stream class serves for each decoder record:
// the custom controls, video control, video proc amp (not for type 0),
// analog video decoder, crossbar, TV tuner and TV audio. The tables say
// which ids exist, whether get and set are supported and the least sizes of
// request and data; the class checks them before a request reaches the
// core's handlers (properties.cpp). The tables differ only in the proc
// amp's defaults.
#include "frontend/decoder.h"
#include "orvmini/custom_control.h"

namespace {

// Under KSPROPTYPESETID_General the Id of a value type is a VARTYPE number, and 3 is VT_I4.
constexpr ULONG kVtI4 = 3;  // the members are 32-bit signed integers

// Being constexpr, it lets the value tables below be constant data, with no initialiser to run
// when the driver loads. The members are assigned by name because KSIDENTIFIER wraps them in a
// union.
constexpr KSIDENTIFIER long_type()
{
    KSIDENTIFIER id{};
    id.Set = KSPROPTYPESETID_General;
    id.Id = kVtI4;
    id.Flags = 0;
    return id;
}

// A proc-amp value: its range (step 1) and its default.
#define PROC_AMP_VALUES(name, low, high, value)                                                                  \
    const KSPROPERTY_STEPPING_LONG name##Range = {1, 0, {{low, high}}};                                        \
    const LONG name##Default = value;                                                                          \
    const KSPROPERTY_MEMBERSLIST name##Members[] = {                                                           \
        {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &name##Range},             \
        {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &name##Default},         \
    };                                                                                                         \
    const KSPROPERTY_VALUES name##Values = {long_type(), RTL_NUMBER_OF(name##Members), name##Members};

// Each line makes four linked objects: the range, the default, a member list pointing at both, and
// the values entry that the property item points at. They have to stay at namespace scope, since
// the tables keep only their addresses. The number in a name is its default, so a new default
// needs a line of its own here. Hue runs from 0 to 360 with 180 in the middle, which the hue
// formulas of the ORV7781 and QX4410 turn into a register value of 0.
PROC_AMP_VALUES(kBrightness128, 0, 255, 128)
PROC_AMP_VALUES(kBrightness127, 0, 255, 127)
PROC_AMP_VALUES(kContrast64, 0, 127, 64)
PROC_AMP_VALUES(kContrast48, 0, 127, 48)
PROC_AMP_VALUES(kContrast46, 0, 127, 46)
PROC_AMP_VALUES(kHue180, 0, 360, 180)
PROC_AMP_VALUES(kSaturation256, 0, 511, 256)
PROC_AMP_VALUES(kSaturation254, 0, 511, 254)
#undef PROC_AMP_VALUES

#define GET_ITEM(id, property, data) \
    DEFINE_KSPROPERTY_ITEM(id, TRUE, property, data, FALSE, nullptr, 0, nullptr, nullptr, 0)
#define SET_ITEM(id, property, data) \
    DEFINE_KSPROPERTY_ITEM(id, FALSE, property, data, TRUE, nullptr, 0, nullptr, nullptr, 0)
#define GET_SET_ITEM(id, property, data) \
    DEFINE_KSPROPERTY_ITEM(id, TRUE, property, data, TRUE, nullptr, 0, nullptr, nullptr, 0)
#define CUSTOM_ITEM(id) GET_SET_ITEM(id, sizeof(CustomControlBlock), sizeof(CustomControlBlock))
#define PROC_AMP_ITEM(id, values)                                                                             \
    DEFINE_KSPROPERTY_ITEM(id, TRUE, sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S), TRUE, \
                           &values, 0, nullptr, nullptr, 0)

DEFINE_KSPROPERTY_TABLE(kCustomControlItems){
    // These ids share one block as both request and data, so the same minimum size stands for
    // both. The table marks them as readable and writable throughout; a handler that serves only
    // one direction has to turn the other away itself.
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_BOARD_VENDOR),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_POWER_SAVING),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_RESERVED_15),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_AC97_REGISTER),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_I2C),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_VERSION),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_DEVICE_VERSION),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_AUDIO_INPUT_CONFIG),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_AUDIO_OUTPUT_CONFIG),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_FLIP_HORIZONTAL),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_FLIP_VERTICAL),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_AUDIO_TYPE),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_TUNER_TYPE),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_VBI),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_CC_DATA),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_TUNER_AUTO_SCAN),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_TUNER_STANDARD),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_TUNER_FREQUENCY),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_DECODER_PROBE),
    CUSTOM_ITEM(KSPROPERTY_CUSTOMCONTROL_TUNER_PROBE),
};

// The first flag of an item says that get is supported and the second that set is. With the stream
// class these are plain TRUE or FALSE values in the place where other drivers put a handler's
// address.
DEFINE_KSPROPERTY_TABLE(kVideoControlItems){
    // The request is a whole property structure and not a bare KSPROPERTY, because it carries the
    // stream index that the question is about. The mode is the one entry in this table that can be
    // set.
    GET_ITEM(KSPROPERTY_VIDEOCONTROL_CAPS, sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S),
             sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S)),
    GET_ITEM(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S),
             sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S)),
    // The list's size is the handler's answer to an empty buffer.
    GET_ITEM(KSPROPERTY_VIDEOCONTROL_FRAME_RATES, sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S), 0),
    GET_SET_ITEM(KSPROPERTY_VIDEOCONTROL_MODE, sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S),
                 sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S)),
};

// The proc amp by decoder type: 1-5 and 11-13, 7 and 8, 9 and 10.
#define PROC_AMP_ITEMS(name, brightness, contrast, saturation)                                          \
    DEFINE_KSPROPERTY_TABLE(name){                                                                      \
        PROC_AMP_ITEM(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, brightness##Values),                          \
        PROC_AMP_ITEM(KSPROPERTY_VIDEOPROCAMP_CONTRAST, contrast##Values),                              \
        PROC_AMP_ITEM(KSPROPERTY_VIDEOPROCAMP_HUE, kHue180Values),                                      \
        PROC_AMP_ITEM(KSPROPERTY_VIDEOPROCAMP_SATURATION, saturation##Values),                          \
    };
// The arguments are name prefixes: the macro adds Values to them, so kBrightness128 refers to
// kBrightness128Values. Ranges and hue are the same in the three tables, and only the reported
// defaults change, for example contrast 64, 48 or 46. Sharpness, gamma and white balance are not
// offered, although the decoders' SetVideoColor accepts and stores them.
PROC_AMP_ITEMS(kProcAmpItems, kBrightness128, kContrast64, kSaturation256)
PROC_AMP_ITEMS(kProcAmpItemsTypes7And8, kBrightness127, kContrast48, kSaturation254)
PROC_AMP_ITEMS(kProcAmpItemsTypes9And10, kBrightness128, kContrast46, kSaturation254)
#undef PROC_AMP_ITEMS

DEFINE_KSPROPERTY_TABLE(kVideoDecoderItems){
    // The standard can be changed, while capabilities and status can only be read. The output
    // enable and VCR timing ids of this set have no entry, so requests for them do not get
    // through.
    GET_ITEM(KSPROPERTY_VIDEODECODER_CAPS, sizeof(KSPROPERTY_VIDEODECODER_CAPS_S),
             sizeof(KSPROPERTY_VIDEODECODER_CAPS_S)),
    GET_SET_ITEM(KSPROPERTY_VIDEODECODER_STANDARD, sizeof(KSPROPERTY_VIDEODECODER_S),
                 sizeof(KSPROPERTY_VIDEODECODER_S)),
    GET_ITEM(KSPROPERTY_VIDEODECODER_STATUS, sizeof(KSPROPERTY_VIDEODECODER_STATUS_S),
             sizeof(KSPROPERTY_VIDEODECODER_STATUS_S)),
};

// CAN_ROUTE and ROUTE use the same structure. CAN_ROUTE is a get even though the caller fills in
// the pins, because it only asks whether the pair could be connected and gets the answer back in
// that structure; setting ROUTE makes the connection.
DEFINE_KSPROPERTY_TABLE(kCrossbarItems){
    GET_ITEM(KSPROPERTY_CROSSBAR_CAPS, sizeof(KSPROPERTY_CROSSBAR_CAPS_S), sizeof(KSPROPERTY_CROSSBAR_CAPS_S)),
    GET_ITEM(KSPROPERTY_CROSSBAR_CAN_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S), sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)),
    GET_SET_ITEM(KSPROPERTY_CROSSBAR_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S), sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)),
    GET_ITEM(KSPROPERTY_CROSSBAR_PININFO, sizeof(KSPROPERTY_CROSSBAR_PININFO_S),
             sizeof(KSPROPERTY_CROSSBAR_PININFO_S)),
};

// The frequency can only be set through this set. A client that wants the current one reads it
// from the tuner status, which has a field for it. Mode, standard and input work in both
// directions.
DEFINE_KSPROPERTY_TABLE(kTunerItems){
    GET_ITEM(KSPROPERTY_TUNER_CAPS, sizeof(KSPROPERTY_TUNER_CAPS_S), sizeof(KSPROPERTY_TUNER_CAPS_S)),
    GET_ITEM(KSPROPERTY_TUNER_MODE_CAPS, sizeof(KSPROPERTY_TUNER_MODE_CAPS_S), sizeof(KSPROPERTY_TUNER_MODE_CAPS_S)),
    GET_SET_ITEM(KSPROPERTY_TUNER_MODE, sizeof(KSPROPERTY_TUNER_MODE_S), sizeof(KSPROPERTY_TUNER_MODE_S)),
    GET_SET_ITEM(KSPROPERTY_TUNER_STANDARD, sizeof(KSPROPERTY_TUNER_STANDARD_S), sizeof(KSPROPERTY_TUNER_STANDARD_S)),
    SET_ITEM(KSPROPERTY_TUNER_FREQUENCY, sizeof(KSPROPERTY_TUNER_FREQUENCY_S), sizeof(KSPROPERTY_TUNER_FREQUENCY_S)),
    GET_SET_ITEM(KSPROPERTY_TUNER_INPUT, sizeof(KSPROPERTY_TUNER_INPUT_S), sizeof(KSPROPERTY_TUNER_INPUT_S)),
    GET_ITEM(KSPROPERTY_TUNER_STATUS, sizeof(KSPROPERTY_TUNER_STATUS_S), sizeof(KSPROPERTY_TUNER_STATUS_S)),
};

// The current mode and the modes available now share KSPROPERTY_TVAUDIO_S, but only the current
// mode can be set.
DEFINE_KSPROPERTY_TABLE(kTvAudioItems){
    GET_ITEM(KSPROPERTY_TVAUDIO_CAPS, sizeof(KSPROPERTY_TVAUDIO_CAPS_S), sizeof(KSPROPERTY_TVAUDIO_CAPS_S)),
    GET_SET_ITEM(KSPROPERTY_TVAUDIO_MODE, sizeof(KSPROPERTY_TVAUDIO_S), sizeof(KSPROPERTY_TVAUDIO_S)),
    GET_ITEM(KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES, sizeof(KSPROPERTY_TVAUDIO_S),
             sizeof(KSPROPERTY_TVAUDIO_S)),
};

#undef GET_ITEM
#undef SET_ITEM
#undef GET_SET_ITEM
#undef CUSTOM_ITEM
#undef PROC_AMP_ITEM

// The item count comes from RTL_NUMBER_OF, so the second argument must be the array itself and not
// a pointer to it. The last two arguments say that there is no fast I/O table.
#define PROPERTY_SET(guid, items) DEFINE_KSPROPERTY_SET(&guid, RTL_NUMBER_OF(items), items, 0, nullptr)
// Expands to a braced initialiser of seven sets for an array of DECODER_PROPERTY_SETS. Too many
// sets would not compile, but too few would leave zeroed entries at the end with a null set
// identifier, so the constant has to change together with this list.
#define SETS_WITH_PROC_AMP(proc_amp)                                                                            \
    {                                                                                                           \
        PROPERTY_SET(PROPSETID_VIDCAP_CUSTOMCONTROL, kCustomControlItems),                                      \
            PROPERTY_SET(PROPSETID_VIDCAP_VIDEOCONTROL, kVideoControlItems),                                    \
            PROPERTY_SET(PROPSETID_VIDCAP_VIDEOPROCAMP, proc_amp),                                              \
            PROPERTY_SET(PROPSETID_VIDCAP_VIDEODECODER, kVideoDecoderItems),                                    \
            PROPERTY_SET(PROPSETID_VIDCAP_CROSSBAR, kCrossbarItems), PROPERTY_SET(PROPSETID_TUNER, kTunerItems), \
            PROPERTY_SET(PROPSETID_VIDCAP_TVAUDIO, kTvAudioItems),                                              \
    }

}  // namespace

extern "C" {

// Six sets, written out because the macro above has the proc amp in the middle. A set added to
// that macro has to be added here as well if type 0 is to serve it. Being const, these arrays need
// an earlier extern declaration to be visible outside this unit.
const KSPROPERTY_SET Decoder_PropertySetsWithoutProcAmp[DECODER_PROPERTY_SETS_WITHOUT_PROC_AMP] = {
    PROPERTY_SET(PROPSETID_VIDCAP_CUSTOMCONTROL, kCustomControlItems),
    PROPERTY_SET(PROPSETID_VIDCAP_VIDEOCONTROL, kVideoControlItems),
    PROPERTY_SET(PROPSETID_VIDCAP_VIDEODECODER, kVideoDecoderItems),
    PROPERTY_SET(PROPSETID_VIDCAP_CROSSBAR, kCrossbarItems),
    PROPERTY_SET(PROPSETID_TUNER, kTunerItems),
    PROPERTY_SET(PROPSETID_VIDCAP_TVAUDIO, kTvAudioItems),
};
// For types 1-5 and 11-13, which include the ORV7781 (type 4) and the QX4410 (types 11 and 13).
const KSPROPERTY_SET Decoder_PropertySets[DECODER_PROPERTY_SETS] = SETS_WITH_PROC_AMP(kProcAmpItems);
// Shares the other item tables with the arrays around it, so a change to the crossbar or tuner
// items reaches these types too.
const KSPROPERTY_SET Decoder_PropertySetsTypes7And8[DECODER_PROPERTY_SETS] =
    SETS_WITH_PROC_AMP(kProcAmpItemsTypes7And8);
// Brightness has the same default as in the general table here; contrast (46) and saturation (254)
// differ.
const KSPROPERTY_SET Decoder_PropertySetsTypes9And10[DECODER_PROPERTY_SETS] =
    SETS_WITH_PROC_AMP(kProcAmpItemsTypes9And10);

}  // extern "C"

#undef PROPERTY_SET
#undef SETS_WITH_PROC_AMP
