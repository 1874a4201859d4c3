// The composition of the window's picture: when the interface layer is rebuilt, what the scene is
// made of, and the finished picture's pixels.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdlib>
#include <mutex>

#include "base/options.h"
#include "base/run_state.h"
#include "platform/graphics.h"
#include "support/test_support.h"
#include "ui/compose.h"
#include "ui/window_events.h"

namespace {
struct ComposeTest : ::testing::Test {
  void* context = NewPaintContext();
  std::vector<uint8_t> saved_still = StillPicture;
  int saved_width = StillWidth, saved_height = StillHeight;
  Picture* saved_logo = LogoPicture;

  void SetUp() override {
    LayerRebuilds = ComposeCount = 0;
    LayerMsTotal = ComposeMsTotal = 0;
    SetFrame(0, 0, {0, 0, 0, 0}, false);
    StillPicture.clear();
    LogoPicture = nullptr;
  }
  void TearDown() override {
    SetFrame(0, 0, {0, 0, 0, 0}, false);
    StillPicture = saved_still;
    StillWidth = saved_width;
    StillHeight = saved_height;
    LogoPicture = saved_logo;
    LayerDirty = true;
    SetStatus(StatusReady, L"", -1.0);
    FreePaintContext(context);
  }
  // A frame of one colour (blue, green, red, x) handed over as the video thread does.
  static void SetFrame(uint32_t width, uint32_t height, std::array<uint8_t, 4> bgrx, bool ready,
                       size_t short_by = 0) {
    std::lock_guard<std::mutex> lock(VideoFrameLock);
    SharedFrame.pixels.clear();
    for (uint32_t i = 0; i < width * height; ++i) SharedFrame.pixels.insert(SharedFrame.pixels.end(), bgrx.begin(), bgrx.end());
    SharedFrame.pixels.resize(SharedFrame.pixels.size() - short_by);
    SharedFrame.width = width;
    SharedFrame.height = height;
    SharedFrame.ready = ready;
  }
  // Every pixel of the finished picture is the layer blended source-over onto the colour `under`.
  static void ExpectLayerOver(std::array<uint8_t, 3> under_bgr, const char* what) {
    const size_t count = static_cast<size_t>(SceneSurface.width) * SceneSurface.height;
    int wrong = 0;
    for (size_t i = 0; i < count && wrong < 5; ++i) {
      const uint8_t* layer = LayerSurface.pixels + i * 4;
      const uint8_t* seen = SceneSurface.pixels + i * 4;
      for (int k = 0; k < 3; ++k) {
        const int expected = layer[k] + under_bgr[k] * (255 - layer[3]) / 255;
        if (std::abs(seen[k] - expected) > 2) {
          ADD_FAILURE() << what << ": pixel " << i << " channel " << k << " is " << int(seen[k]) << ", expected "
                        << expected;
          ++wrong;
        }
      }
    }
  }
};
}  // namespace

TEST_F(ComposeTest, TheInterfaceLayerIsRebuiltOnlyWhenDirtyOrResized) {
  LayerDirty = false;
  ComposeWindow(context, 96, 60);  // a size no earlier paint had
  EXPECT_EQ(LayerRebuilds, 1u) << "a new size rebuilds the layer even when it is not dirty";
  EXPECT_EQ(ComposeCount, 0u) << "no video frame was shown";
  ComposeWindow(context, 96, 60);
  EXPECT_EQ(LayerRebuilds, 1u);
  LayerDirty = true;
  ComposeWindow(context, 96, 60);
  EXPECT_EQ(LayerRebuilds, 2u);
  EXPECT_FALSE(LayerDirty);
  // A minimised window (client 0 × 0): nothing, not even the flag.
  LayerDirty = true;
  ComposeWindow(context, 0, 0);
  EXPECT_EQ(LayerRebuilds, 2u);
  EXPECT_TRUE(LayerDirty);
  EXPECT_EQ(SceneSurface.width, 96);
  ComposeWindow(context, 100, 62);
  EXPECT_EQ(LayerRebuilds, 3u);
  EXPECT_EQ(SceneSurface.width, 100);
  EXPECT_EQ(LayerSurface.height, 62);
  EXPECT_GT(LayerMsTotal, 0.0);
}

TEST_F(ComposeTest, TheSceneIsTheFrameElseTheStillPictureElseAFlatColour) {
  const int w = 64, h = 40;
  ComposeWindow(context, w, h);
  ExpectLayerOver({0x14, 0x18, 0x14}, "no frame, no still picture");

  StillPicture.assign(static_cast<size_t>(w) * h * 4, 0);
  for (size_t i = 0; i < StillPicture.size(); i += 4) {
    StillPicture[i] = 0x20;
    StillPicture[i + 1] = 0x40;
    StillPicture[i + 2] = 0xC0;
    StillPicture[i + 3] = 0xFF;
  }
  StillWidth = w;
  StillHeight = h;
  ComposeWindow(context, w, h);
  ExpectLayerOver({0x20, 0x40, 0xC0}, "the still picture");
  EXPECT_EQ(ComposeCount, 0u) << "paints of the still picture are not counted";

  SetFrame(w, h, {0x90, 0x10, 0x30, 0x00}, true);
  ComposeWindow(context, w, h);
  ExpectLayerOver({0x90, 0x10, 0x30}, "a frame of the client's size");
  EXPECT_EQ(ComposeCount, 1u);
  EXPECT_EQ(LayerRebuilds, 1u) << "a video frame alone does not rebuild the interface";

  // A frame whose buffer is shorter than its size says is not used.
  SetFrame(w, h, {0x00, 0xFF, 0x00, 0x00}, true, 4);
  ComposeWindow(context, w, h);
  ExpectLayerOver({0x20, 0x40, 0xC0}, "a short frame: the still picture");
  // Neither is a frame the video thread took back after a failure.
  SetFrame(w, h, {0x00, 0xFF, 0x00, 0x00}, false);
  ComposeWindow(context, w, h);
  ExpectLayerOver({0x20, 0x40, 0xC0}, "no frame ready: the still picture");
  EXPECT_EQ(ComposeCount, 1u);
}

TEST_F(ComposeTest, AFrameOfAnotherSizeIsScaledToFillTheWindow) {
  if (!GraphicsSupported()) GTEST_SKIP() << "scaling needs the system's drawing library, which the headless launcher has not";
  // 960 × 600 into 800 × 500: one colour stays that colour to the very edges.
  SetFrame(960, 600, {0x30, 0x60, 0x90, 0x00}, true);
  ComposeWindow(context, 800, 500);
  EXPECT_EQ(ComposeCount, 1u);
  ExpectLayerOver({0x30, 0x60, 0x90}, "the scaled frame");
}

TEST_F(ComposeTest, TheLauncherScreenIsOpaqueWhereItMustBeAndShowsTheSceneElsewhere) {
  if (!GraphicsSupported()) GTEST_SKIP() << "the headless launcher draws no interface";
  ReportError(ErrServer, L"serverul nu r\u0103spunde");  // Play and Repair enabled, an empty bar
  InstalledPlayable = true;
  StillPicture.assign(static_cast<size_t>(800) * 500 * 4, 0);
  for (size_t i = 0; i < StillPicture.size(); i += 4) {
    StillPicture[i + 2] = 0xFF;  // pure red
    StillPicture[i + 3] = 0xFF;
  }
  StillWidth = 800;
  StillHeight = 500;
  LayerDirty = true;
  ComposeWindow(context, 800, 500);
  InstalledPlayable = false;
  auto pixel = [](int x, int y) {
    const uint8_t* p = SceneSurface.pixels + (static_cast<size_t>(y) * SceneSurface.width + x) * 4;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  };
  EXPECT_EQ(pixel(612, 402), 0xC4923Cu) << "Play's fill";
  EXPECT_EQ(pixel(610, 474), 0x3E3846u) << "Repair's fill";
  EXPECT_EQ(pixel(300, 430), 0x26222Au) << "the progress bar's empty track";
  EXPECT_EQ(pixel(604, 420), 0xD6B26Au) << "Play's outline";
  // Above the panel the red scene shows through the light gradient.
  const uint32_t sky = pixel(400, 160);
  EXPECT_GT(sky >> 16, 0xC0u);
  EXPECT_LT(sky & 0xFFFF, 0x0800u);
  // The panel darkens it almost to black.
  EXPECT_LT(pixel(300, 470) >> 16, 0x20u);
}

TEST_F(ComposeTest, TheStoredPicturesDecodeAndTheStillPictureIsOpaqueToItsEdges) {
  if (!GraphicsSupported()) GTEST_SKIP() << "the pictures are resources of the Windows executable";
  for (float scale : {1.0f, 1.5f}) {
    DpiScale = scale;
    ClientWidth = static_cast<int>(800 * scale);
    ClientHeight = static_cast<int>(500 * scale);
    PreparePictures();
    ASSERT_NE(LogoPicture, nullptr);
    EXPECT_EQ(PictureWidth(LogoPicture), 1600);
    EXPECT_EQ(PictureHeight(LogoPicture), 600);
    ASSERT_EQ(StillWidth, ClientWidth);
    ASSERT_EQ(StillHeight, ClientHeight);
    ASSERT_EQ(StillPicture.size(), static_cast<size_t>(ClientWidth) * ClientHeight * 4);
    // Scaled with its edges mirrored outwards, so no edge pixel is darkened by the outside.
    size_t see_through = 0;
    for (size_t i = 3; i < StillPicture.size(); i += 4) see_through += StillPicture[i] != 0xFF;
    EXPECT_EQ(see_through, 0u) << "at scale " << scale;
    FreePicture(LogoPicture);
    LogoPicture = nullptr;
  }
  DpiScale = 1.0f;
  ClientWidth = 800;
  ClientHeight = 500;
}

TEST(BlendLayer, EveryByteIsTheLayerPlusTheSceneTimesTheLayersTransparencyRounded) {
  // Every scene byte under every alpha, with premultiplied layer colours up to that alpha; 7
  // pixels a row, so that both the four-pixel steps and the single pixels after them are met.
  for (int alpha = 0; alpha < 256; ++alpha) {
    std::vector<uint8_t> scene, layer, expected;
    for (int x = 0; x < 256; ++x) {
      const uint8_t colour = static_cast<uint8_t>(alpha * x / 255);
      const uint8_t over[4] = {colour, static_cast<uint8_t>(alpha - colour), static_cast<uint8_t>(alpha / 2),
                               static_cast<uint8_t>(alpha)};
      for (int k = 0; k < 4; ++k) {
        const uint8_t below = static_cast<uint8_t>((x + k * 61) % 256);
        scene.push_back(below);
        layer.push_back(over[k]);
        const double exact = below * (255.0 - alpha) / 255.0;
        expected.push_back(static_cast<uint8_t>(over[k] + static_cast<int>(exact + 0.5)));
      }
    }
    // Into another buffer, then in place.
    std::vector<uint8_t> out(scene.size());
    for (size_t start = 0; start < 256; start += 7) {
      const size_t count = std::min<size_t>(7, 256 - start);
      BlendLayer(out.data() + start * 4, scene.data() + start * 4, layer.data() + start * 4, count);
      BlendLayer(scene.data() + start * 4, scene.data() + start * 4, layer.data() + start * 4, count);
    }
    ASSERT_EQ(out, expected) << "alpha " << alpha;
    ASSERT_EQ(scene, expected) << "alpha " << alpha;
  }
}
