// The audio monitor graph beside the capture graph: the audio device played
// through the audio renderer in the format and buffers the viewer asks of its
// output pins.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "capture_fixture.h"
#include "engine/capture_graph.h"
#include "media/test.h"

namespace {

using namespace capturetest;

class AudioMonitorTest : public CaptureGraphTest {
protected:
    void TearDown() override
    {
        MediaTestAudioTestSource(FALSE);
        CaptureGraphTest::TearDown();
    }
};

IBaseFilter *find(IGraphBuilder *graph, const char16_t *name)
{
    IBaseFilter *f = nullptr;
    graph->FindFilterByName(name, &f);
    return f;
}

TEST_F(AudioMonitorTest, PlaysTheAudioDeviceInTheViewersFormat)
{
    MediaTestAudioTestSource(TRUE);
    CCaptureGraph graph;
    EXPECT_FALSE(graph.SetAudioMonitor(0, TRUE)) << "no Start has initialised COM";
    EXPECT_EQ(graph.m_pAudioMonitorGraph, nullptr);
    EXPECT_TRUE(graph.SetAudioMonitor(0, FALSE));

    ASSERT_TRUE(graph.StartPreview(0, 160, 120));
    ASSERT_TRUE(graph.SetAudioMonitor(0, TRUE));
    ASSERT_NE(graph.m_pAudioMonitorGraph, nullptr);
    IBaseFilter *audio = find(graph.m_pAudioMonitorGraph, u"Audio Capture Filter");
    IBaseFilter *renderer = find(graph.m_pAudioMonitorGraph, u"Audio renderer");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(renderer, nullptr);

    // The output pin as ConfigureAudioPins left it.
    IPin *out = GetOutPin(audio, 0);
    ASSERT_NE(out, nullptr);
    IAMBufferNegotiation *negotiation = nullptr;
    IAMStreamConfig *config = nullptr;
    ASSERT_EQ(out->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void **>(&negotiation)), S_OK);
    ASSERT_EQ(out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&config)), S_OK);
    ALLOCATOR_PROPERTIES buffers{};
    EXPECT_EQ(negotiation->GetAllocatorProperties(&buffers), S_OK);
    EXPECT_EQ(buffers.cBuffers, 6);
    EXPECT_EQ(buffers.cbBuffer, 8820);
    EXPECT_EQ(buffers.cbAlign, 4);
    EXPECT_EQ(buffers.cbPrefix, 0);
    AM_MEDIA_TYPE *type = nullptr;
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    ASSERT_GE(type->cbFormat, sizeof(WAVEFORMATEX));
    const auto *w = reinterpret_cast<const WAVEFORMATEX *>(type->pbFormat);
    EXPECT_EQ(w->nChannels, 2);
    EXPECT_EQ(w->nSamplesPerSec, 44100u);
    EXPECT_EQ(w->nAvgBytesPerSec, 176400u);
    EXPECT_EQ(w->nBlockAlign, 4);
    EXPECT_EQ(w->wBitsPerSample, 16);
    DeleteMediaType(type);
    config->Release();
    negotiation->Release();

    // Rendered into the renderer the graph was given, blocks of 50 ms.
    IPin *peer = nullptr;
    ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    EXPECT_EQ(info.pFilter, renderer);
    info.pFilter->Release();
    peer->Release();
    {
        PinCounter played(graph.m_pAudioMonitorGraph, u"Audio renderer", u"sink");
        played.keep(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (played.count() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(played.count(), 3u);
        EXPECT_EQ(played.frames().at(0).size(), 8820u);
    }
    audio->Release();
    renderer->Release();
    EXPECT_NE(graph.m_pGraph, nullptr) << "the preview graph lives beside it";

    EXPECT_TRUE(graph.SetAudioMonitor(0, FALSE));
    EXPECT_EQ(graph.m_pAudioMonitorGraph, nullptr);

    // No audio device: the start fails; what was made goes with the
    // monitor's end or the graph owner.
    MediaTestAudioTestSource(FALSE);
    EXPECT_FALSE(graph.SetAudioMonitor(0, TRUE));
    graph.TeardownGraph();
}

// ConfigureAudioPins stops at the first output pin without the two
// interfaces and always answers TRUE.
TEST_F(AudioMonitorTest, ConfigureAudioPinsLeavesOtherFiltersAlone)
{
    CCaptureGraph graph;
    EXPECT_TRUE(graph.ConfigureAudioPins(nullptr));
    IBaseFilter *grabber = graph.CreateSampleGrabber();
    ASSERT_NE(grabber, nullptr);
    EXPECT_TRUE(graph.ConfigureAudioPins(grabber));
    grabber->Release();
}

}  // namespace
