// The artwork script's pictures load as the programs load them: by resource
// id from the data folder, with the sizes and key colours the code relies on;
// the main window's controls each have faces of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "main_skin.h"
#include "resources.h"
#include "ui/resource.h"
#include "ui/winuser.h"

namespace {

const UI_FILE_RESOURCE kBitmaps[] = {{198, "artwork/bmp/198.bmp", 0, 0},
                                     {142, "artwork/bmp/142.bmp", 0, 0},
                                     {141, "artwork/bmp/141.bmp", 0, 0},
                                     {290, "artwork/bmp/290.bmp", 0, 0},
                                     {238, "artwork/bmp/238.bmp", 0, 0}};
const UI_FILE_RESOURCE kIcons[] = {{128, "artwork/icon/128.png", 0, 0}};

struct Picture {
    UINT id;
    int width, height;
    POINT probe;
    COLORREF color; /* at the probe */
};

class ArtworkTest : public ::testing::TestWithParam<Picture> {
protected:
    static void SetUpTestSuite()
    {
        UiAddBitmaps(kBitmaps, 5);
        UiAddIcons(kIcons, 1);
    }
};

TEST_P(ArtworkTest, LoadsByIdWithItsSizeAndKeyColour)
{
    const Picture p = GetParam();
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(p.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(bitmap, nullptr) << p.id;
    BITMAP bm{};
    GetObject(bitmap, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, p.width);
    EXPECT_EQ(bm.bmHeight, p.height);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(GetPixel(dc, p.probe.x, p.probe.y), p.color);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

INSTANTIATE_TEST_SUITE_P(Skin, ArtworkTest,
                         ::testing::Values(Picture{198, 22, 23, POINT{0, 0}, RGB(255, 0, 0)},
                                           Picture{142, 900, 600, POINT{0, 0}, RGB(0, 255, 0)},
                                           Picture{141, 450, 376, POINT{0, 0}, RGB(20, 40, 90)},
                                           Picture{290, 172, 14, POINT{0, 0}, RGB(255, 255, 255)},
                                           Picture{238, 16, 16, POINT{8, 8}, RGB(0, 0, 0)}));

TEST(ArtworkIcons, TheApplicationIconLoads)
{
    UiAddIcons(kIcons, 1);
    EXPECT_NE(LoadIcon(reinterpret_cast<HINSTANCE>(1), MAKEINTRESOURCE(128)), nullptr);
}

// No two controls of the main window share a picture among their normal,
// pressed and hover looks, so a face can say what its control does: not even
// Login and Logout, which take turns at one place.
TEST(ArtworkButtons, NoTwoControlsShareALook)
{
    RegisterViewerResources();
    auto pixels = [](unsigned id) {
        HBITMAP bitmap = LoadBitmap(nullptr, MAKEINTRESOURCE(id));
        EXPECT_NE(bitmap, nullptr) << id;
        if (bitmap == nullptr)
            return std::string();
        BITMAP bm{};
        GetObject(bitmap, sizeof bm, &bm);
        std::string bytes(static_cast<size_t>(bm.bmWidthBytes) * static_cast<size_t>(bm.bmHeight), '\0');
        GetBitmapBits(bitmap, static_cast<LONG>(bytes.size()), bytes.data());
        DeleteObject(bitmap);
        return std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight) + ":" + bytes;
    };
    std::vector<std::vector<std::string>> looks;
    for (const MainSkinEntry &e : kMainSkin) {
        looks.emplace_back();
        for (unsigned id : {e.normal, e.pressed, e.hover})
            if (id != 0)
                looks.back().push_back(pixels(id));
    }
    for (int a = 0; a < kMainSkinCount; ++a)
        for (int b = a + 1; b < kMainSkinCount; ++b)
            for (const std::string &one : looks[static_cast<size_t>(a)])
                for (const std::string &other : looks[static_cast<size_t>(b)])
                    EXPECT_NE(one, other) << "controls " << kMainSkin[a].id << " and " << kMainSkin[b].id;
}

} // namespace
