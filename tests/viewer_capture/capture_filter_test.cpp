// The capture filter the device enumerator binds is one object with the
// kernel-streaming proxy's: the graph's filter, the device's kernel-streaming
// object, the custom-control plug-in aggregated into it and its property
// page, which the viewer's property pages call opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "capture_fixture.h"
#include "engine/capture_graph.h"
#include "media/ksproxy.h"
#include "media_fixture.h"
#include "orvprop.h"
#include "ui/png.h"
#include "ui/test.h"

namespace {

using namespace capturetest;

TEST_F(CaptureGraphTest, CaptureFilterIsTheProxysFilterWithThePlugInAndItsPage)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    ASSERT_TRUE(graph.StartPreview(0, 160, 120));
    IBaseFilter *filter = graph.m_pCaptureFilter;
    ASSERT_NE(filter, nullptr);
    IUnknown *identity = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);

    IKsObject *ks = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IKsObject, reinterpret_cast<void **>(&ks)), S_OK);
    EXPECT_NE(ks->KsGetObjectHandle(), nullptr);

    // The plug-in answers through the filter, and is the same object.
    ICustomControl *control = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ICustomControl, reinterpret_cast<void **>(&control)), S_OK);
    IUnknown *back = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&back)), S_OK);
    EXPECT_EQ(back, identity) << "one object";
    IBaseFilter *as_filter = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&as_filter)), S_OK);
    EXPECT_EQ(as_filter, filter);
    CustomControlBlock block{};
    block.Property.Id = KSPROPERTY_CUSTOMCONTROL_VERSION;
    EXPECT_EQ(control->GetProperty(&block), S_OK);
    EXPECT_EQ(block.ulVersion, static_cast<ULONG>(CUSTOMCONTROL_INTERFACE_VERSION)) << "the driver's own answer";

    ISpecifyPropertyPages *specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void **>(&specify)), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(&pages.pElems[0], &CLSID_CustomControlPage));
    CoTaskMemFree(pages.pElems);

    for (IUnknown *u : {static_cast<IUnknown *>(specify), static_cast<IUnknown *>(as_filter),
                        static_cast<IUnknown *>(back), static_cast<IUnknown *>(control), static_cast<IUnknown *>(ks),
                        identity})
        u->Release();
    graph.TeardownGraph();
}

// The viewer's property pages call opens the custom-control page of the
// capture filter in the property frame; the page reaches the device.
HWND g_page = nullptr;
bool g_inputs_shown = false;
void on_frame(void *, HWND frame)
{
    for (HWND w = GetWindow(frame, GW_CHILD); w != nullptr && g_page == nullptr; w = GetWindow(w, GW_HWNDNEXT))
        if (GetDlgItem(w, IDC_RESET) != nullptr)
            g_page = w;
    if (g_page != nullptr) {
        HWND inputs = GetDlgItem(g_page, 1011);
        g_inputs_shown = inputs != nullptr && IsWindowVisible(inputs);
    }
    if (const char *keep = getenv("ORV_SCREENSHOT"))
        UiSaveWindowPng(frame, keep);
    UiTestKey(VK_ESCAPE);
}

TEST_F(CaptureGraphTest, PropertyPagesOpenTheCustomControlPage)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    graph.ShowPropertyPages(nullptr);  // no graph: nothing opens
    ASSERT_TRUE(graph.StartPreview(0, 160, 120));
    g_page = nullptr;
    g_inputs_shown = false;
    int frames = 0;
    UiTestSetModalHook(
        [](void *count, HWND frame) {
            ++*static_cast<int *>(count);
            on_frame(nullptr, frame);
        },
        &frames);
    graph.ShowPropertyPages(nullptr);
    UiTestSetModalHook(nullptr, nullptr);
    EXPECT_EQ(frames, 1);
    EXPECT_NE(g_page, nullptr) << "the custom-control page is in the frame";
    EXPECT_TRUE(g_inputs_shown) << "the page shows the device's video inputs";
    EXPECT_TRUE(dialogs().empty()) << "the page found its interface";
    graph.TeardownGraph();
}

}  // namespace
