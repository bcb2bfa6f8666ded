// The TV part of the front end on the simulated device: a family device with
// the default decoder bound and the audio codec present, and helpers to put
// tuner and sound chips on the bus.
#pragma once

#include <memory>
#include <vector>

#include "frontend/crossbar.h"
#include "frontend/tvaudio.h"
#include "frontend/tvtuner.h"
#include "frontend_fixture.h"
#include "sim/tuner.h"
#include "sim/tv_audio.h"

namespace frontend_test {

constexpr ULONG MHz(double mhz) { return static_cast<ULONG>(mhz * 1000000.0 + 0.5); }

class TvFrontEnd : public FrontEnd {
protected:
    void SetUp() override
    {
        FrontEnd::SetUp();
        if (HasFatalFailure())
            return;
        configure(2, VIDEO_STANDARD_NTSC_M);
        ctx->VDC.Setting.ulAudioInputConfiguration = 1;
        ctx->VDC.Setting.ulAudioOutputConfiguration = 3;
        ASSERT_EQ(bind(), STATUS_SUCCESS);
        mark();
    }

    template <class Chip, class... Args>
    std::shared_ptr<Chip> attach(Args &&...args)
    {
        auto chip_model = std::make_shared<Chip>(std::forward<Args>(args)...);
        dev->bridge().attach(chip_model);
        return chip_model;
    }

    // A loaded tuner profile with its PLL model on the bus at the profile's
    // address, reckoning with the profile's step and IF.
    std::shared_ptr<sim::PllTuner> tuner_with_pll(ULONG type)
    {
        EXPECT_TRUE(TvTuner_Init(ctx, type));
        const TVTUNER_S &t = ctx->VDC.TvTunerInfo;
        auto pll = attach<sim::PllTuner>(static_cast<uint8_t>(t.m_TVTunerI2CSlaveAddress));
        pll->set_reference(t.m_ulTuningGranularity, t.m_ulIntermediateFrequency);
        return pll;
    }

    // TV audio on the codec path, the crossbar of a board with a tuner.
    void audio_and_crossbar(ULONG source = VIDEO_SOURCE_COMPOSITE, LONG mts = 0)
    {
        ASSERT_TRUE(TvAudio_Init(ctx, 0, mts));
        ASSERT_TRUE(Crossbar_InitWithTuner(ctx, source, VIDEO_STANDARD_NTSC_M));
    }

    // The data bytes the bus carried to (or from) one address, in order.
    std::vector<uint8_t> bytes_to(uint8_t address, bool read = false)
    {
        std::vector<uint8_t> out;
        for (const sim::I2cRecord &r : dev->bridge().i2c_log()) {
            if (r.address == address && !r.nack && r.read == read)
                out.push_back(r.data);
        }
        return out;
    }

    // (sub-address, data) of the bytes written to one address.
    std::vector<std::pair<uint16_t, uint8_t>> writes_to(uint8_t address)
    {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const sim::I2cRecord &r : dev->bridge().i2c_log()) {
            if (r.address == address && !r.nack && !r.read)
                out.emplace_back(r.subaddress, r.data);
        }
        return out;
    }

    // Codec writes (index, value) in order.
    std::vector<std::pair<uint8_t, uint16_t>> codec_writes()
    {
        std::vector<std::pair<uint8_t, uint16_t>> out;
        for (const sim::Ac97Record &r : dev->bridge().ac97_log()) {
            if (!r.read)
                out.emplace_back(r.index, r.value);
        }
        return out;
    }
};

using Pairs = std::vector<std::pair<uint16_t, uint8_t>>;

}  // namespace frontend_test
