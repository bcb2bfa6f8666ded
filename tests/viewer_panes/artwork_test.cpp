// The artwork script's pictures load as the programs load them: by resource
// id from the data folder, with the sizes and key colours the code relies on.
#include <gtest/gtest.h>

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

} // namespace
