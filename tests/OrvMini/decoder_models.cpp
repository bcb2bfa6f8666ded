/*
 * Lets the decoder tests treat chip models of different classes alike. A model is made for the
 * decoder type and attached to the simulated bridge, scenes and input queries reach it by trying a
 * cast to each model class, and a chip's log is reduced to its writes. The fixture sets the type
 * before anything binds, because binding looks the record up by that type.
 */
#include "decoder_models.h"

namespace frontend_test {

std::shared_ptr<sim::I2cChip> attach_decoder_model(sim::UsbDevice &dev, const std::shared_ptr<sim::Ti5150> &ti5150,
                                                   ULONG type)
{
    // Not attached here: the fixture's chip has to be on the bridge already.
    if (type == 5)
        return ti5150;
    std::shared_ptr<sim::I2cChip> chip = sim::make_decoder_model(type);
    if (chip != nullptr)
        dev.bridge().attach(chip);
    return chip;
}

void set_scene(sim::I2cChip *chip, const sim::DecoderScene &scene)
{
    if (auto *d = dynamic_cast<sim::DecoderChip *>(chip))
        d->set_scene(scene);
    else if (auto *t = dynamic_cast<sim::Ti5150 *>(chip))
        t->set_scene(scene);
}

int selected_input(sim::I2cChip *chip)
{
    if (auto *d = dynamic_cast<sim::DecoderChip *>(chip))
        return d->selected_input();
    if (auto *t = dynamic_cast<sim::Ti5150 *>(chip))
        return static_cast<int>(t->selected_input());
    // A null chip ends here too, since a dynamic_cast of null gives null.
    return -1;
}

std::vector<std::pair<uint16_t, uint8_t>> chip_writes(const sim::I2cChip &chip)
{
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const auto &r : chip.log()) {
        if (!r.read)
            out.emplace_back(r.subaddress, r.data);
    }
    return out;
}

int last_write(const sim::I2cChip &chip, uint16_t reg)
{
    int value = -1;
    for (const auto &r : chip.log()) {
        if (!r.read && r.subaddress == reg)
            value = r.data;
    }
    return value;
}

void initialise(PDUROVUZO_DEVICE_CONTEXT c)
{
    GPIO_Initialize(c);
    ASSERT_EQ(VideoDevice_BindDecoder(c), STATUS_SUCCESS);
    // Only valid after binding, which fills the decoder's function pointers from the record.
    c->VDC.Decoder.SetGPIO(c);
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_EQ(c->VDC.Decoder.InitORV77XXRegister(c), STATUS_SUCCESS);
    Settings_ApplyDecoder(c);
}

void DecoderFixture::use(ULONG type, ULONG output_configuration, ULONG standard)
{
    configure(output_configuration, standard);
    ctx->VDC.Decoder.Setting.ulDecoderType = type;
    ctx->VDC.CrossBarInfo.m_fInitialized = TRUE;
    model = attach_decoder_model(*dev, chip, type);
}

sim::CaptureWindow DecoderFixture::expect_window(const sim::CaptureWindow &expected)
{
    sim::CaptureWindow w = dev->bridge().capture_window();
    EXPECT_EQ(w.x0, expected.x0);
    EXPECT_EQ(w.y0, expected.y0);
    EXPECT_EQ(w.x1, expected.x1);
    EXPECT_EQ(w.y1, expected.y1);
    return w;
}

}  // namespace frontend_test
