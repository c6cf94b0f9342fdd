/*
 * Checks two calculations with fixed examples: where a picture lies on the canvas given a scene
 * item's transform JSON, and how large a preview is made for a requested width. Each row or line
 * stands alone.
 */
#include "obs/geometry.hpp"

#include <gtest/gtest.h>

#include "json/parse.hpp"

namespace qb::obs {
namespace {

// Has no braces, so a row can append fields before closing the object.
const std::string kFull =
    R"("sourceWidth":1920,"sourceHeight":1080,"positionX":0,"positionY":0,"scaleX":1,"scaleY":1,"alignment":5)";

TEST(Transform, Table) {
  struct Case {
    std::string json;
    // Size of the picture fitted inside the item. A 1080x1920 picture in a 1920x1080 item is 1080
    // * 1080 / 1920 = 607.5 wide and starts at (1920 - 607.5) / 2 = 656.25.
    double pw, ph;
    std::optional<PixelRect> want;
  };
  // Ends in a comma, so every row using it must add the bounds fields.
  const std::string boxed =
      R"("sourceWidth":1920,"sourceHeight":1080,"positionX":100,"positionY":100,"scaleX":1,"scaleY":1,"alignment":5,"boundsAlignment":0,)";
  // SCALE_INNER fits 1920x1080 into 960x960 at half size, so y is 100 + (960 - 540) / 2 = 310.
  // With cropLeft 100 the whole picture is still reported, so it starts at -100. Cropping 1000 +
  // 920 leaves no width and gives nullopt. An alignment of -1 or of the wrong type counts as 5.
  const std::vector<Case> cases = {
      {"{" + kFull + "}", 1920, 1080, PixelRect{0, 0, 1920, 1080}},
      {R"({"sourceWidth":1920,"sourceHeight":1080,"positionX":960,"positionY":540,"scaleX":0.5,"scaleY":0.5,"alignment":0})",
       1920, 1080, PixelRect{480, 270, 960, 540}},
      {"{" + kFull + "}", 1080, 1920, PixelRect{656.25, 0, 607.5, 1080}},
      {"{" + boxed + R"("boundsType":"OBS_BOUNDS_SCALE_INNER","boundsWidth":960,"boundsHeight":960})", 1920, 1080,
       PixelRect{100, 310, 960, 540}},
      {"{" + boxed + R"("boundsType":"OBS_BOUNDS_STRETCH","boundsWidth":960,"boundsHeight":1080})", 1920, 1080,
       PixelRect{100, 100, 960, 1080}},
      {"{" + boxed + R"("boundsType":"OBS_BOUNDS_MAX_ONLY","boundsWidth":3840,"boundsHeight":2160})", 1920, 1080,
       PixelRect{1060, 640, 1920, 1080}},
      {"{" + kFull + R"(,"cropLeft":100})", 1920, 1080, PixelRect{-100, 0, 1920, 1080}},
      {R"({"sourceHeight":1080,"scaleX":1,"scaleY":1})", 1920, 1080, std::nullopt},
      {"{" + kFull + R"(,"cropLeft":1000,"cropRight":920})", 1920, 1080, std::nullopt},
      {"{" + boxed + R"("boundsType":"OBS_BOUNDS_SCALE_INNER","boundsWidth":960})", 1920, 1080, std::nullopt},
      {"{" + boxed + R"("boundsType":"OBS_BOUNDS_SCALE_INNER","boundsWidth":0,"boundsHeight":0})", 1920, 1080,
       std::nullopt},
      {R"({"sourceWidth":1920,"sourceHeight":1080,"scaleX":1,"scaleY":1,"alignment":-1})", 1920, 1080,
       PixelRect{0, 0, 1920, 1080}},
      {R"({"sourceWidth":1920,"sourceHeight":1080,"scaleX":1,"scaleY":1,"alignment":"0"})", 1920, 1080,
       PixelRect{0, 0, 1920, 1080}},
      {R"({"sourceWidth":1920,"sourceHeight":1080,"positionX":1920,"positionY":1080,"scaleX":1,"scaleY":1,"alignment":10})",
       1920, 1080, PixelRect{0, 0, 1920, 1080}},
      {R"({"sourceWidth":1920,"sourceHeight":1080,"scaleX":-1,"scaleY":-1,"alignment":5})", 1920, 1080,
       PixelRect{0, 0, 1920, 1080}},
      {"{" + kFull + "}", 0, 1080, std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = json::parse(c.json);
    ASSERT_TRUE(t) << c.json;
    EXPECT_EQ(parse_scene_item_transform(*t, c.pw, c.ph), c.want) << c.json;
  }
}

// Widths are held to 8..960 and heights to 8..4096. Width 0 becomes 8, whose height of 4.5 is
// raised to 8. Fractions are cut: 640 * 1920 / 1080 = 1137.8 gives 1137.
TEST(PreviewSize, WidthAndHeightRules) {
  EXPECT_EQ(preview_picture_size(0, 1920, 1080), (PictureSize{8, 8}));
  EXPECT_EQ(preview_picture_size(640, 1920, 1080), (PictureSize{640, 360}));
  EXPECT_EQ(preview_picture_size(5000, 1920, 1080), (PictureSize{960, 540}));
  EXPECT_EQ(preview_picture_size(640, 1080, 1920), (PictureSize{640, 1137}));
  EXPECT_EQ(preview_picture_size(960, 100, 100000), (PictureSize{960, 4096}));
  // A height near 2^64 would wrap a 64-bit product into a small number.
  EXPECT_EQ(preview_picture_size(960, 2, 0xFFFFFFFFFFFFFFFFull), (PictureSize{960, 4096}));
}

}  // namespace
}  // namespace qb::obs
