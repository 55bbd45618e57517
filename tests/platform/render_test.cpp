#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "platform/host.hpp"
#include "platform/input.hpp"
#include "platform/sdl_render.hpp"
#include "platform/tween.hpp"

namespace tambola {
namespace {

const FontFiles dejavu{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", {}};

std::shared_ptr<const std::vector<Look>> fill(Color c) {
  Look l;
  l.fill = c;
  return std::make_shared<std::vector<Look>>(std::vector<Look>{l});
}

Clip& add_box(Clip& parent, const std::string& name, float x, float y, float w, float h,
              std::shared_ptr<const std::vector<Look>> looks = nullptr) {
  auto& c = parent.add(std::make_unique<Clip>(name));
  c.x = x, c.y = y, c.width = w, c.height = h;
  if (looks) c.set_looks(std::move(looks));
  return c;
}

constexpr Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255},
    yellow{255, 255, 0, 255}, black{0, 0, 0, 255};

// Draws into an 800x600 surface: the 1920x1080 design becomes 800x450 with bars of 75 above
// and below, so one design unit is 800/1920 of a pixel.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    surface = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    sdl = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(sdl, nullptr);
    renderer = std::make_unique<Renderer>(sdl, *fonts, dejavu);
    add_box(stage, "bg", 0, 0, 1920, 1080, fill(red));
  }
  void TearDown() override {
    renderer.reset();
    if (sdl) SDL_DestroyRenderer(sdl);
    if (surface) SDL_FreeSurface(surface);
  }

  void draw(Ms now = 0) {
    renderer->draw(stage, now);
    SDL_RenderFlush(sdl);
  }
  // The pixel where a design point lands.
  Color at_design(float x, float y) const { return at(x * 800 / 1920, 75 + y * 800 / 1920); }
  Color at(float px, float py) const {
    const auto* row =
        static_cast<const Uint8*>(surface->pixels) + static_cast<int>(py) * surface->pitch;
    const Uint32 v = reinterpret_cast<const Uint32*>(row)[static_cast<int>(px)];
    Color c;
    SDL_GetRGBA(v, surface->format, &c.r, &c.g, &c.b, &c.a);
    c.a = 255;
    return c;
  }

  // Rows of the surface unlike `scene` drawn at `now` by a fresh renderer over `art`, which
  // draws the whole frame; `veil_picture`: whether that renderer drew under a veil from a picture.
  int rows_unlike_fresh(const Clip& scene, Ms now, const Assets& art,
                        bool* veil_picture = nullptr) const {
    SDL_Surface* whole = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* fresh = SDL_CreateSoftwareRenderer(whole);
    {
      Renderer r(fresh, art, dejavu);
      r.draw(scene, now);
      SDL_RenderFlush(fresh);
      if (veil_picture) *veil_picture = r.drew_under_veil_from_picture();
    }
    int differ = 0;
    for (int y = 0; y < 600; ++y)
      differ +=
          std::memcmp(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch,
                      static_cast<const Uint8*>(whole->pixels) + y * whole->pitch, 800 * 4) != 0;
    SDL_DestroyRenderer(fresh);
    SDL_FreeSurface(whole);
    return differ;
  }

  std::unique_ptr<Assets> fonts = make_sdl_assets("/usr/share/fonts/truetype/dejavu");
  SDL_Surface* surface = nullptr;
  SDL_Renderer* sdl = nullptr;
  std::unique_ptr<Renderer> renderer;
  Clip stage{"stage"};
};

TEST_F(RenderTest, FillsLandWhereTheTreePutsThemWithLetterboxBars) {
  Clip& group = add_box(stage, "group", 960, 540, 0, 0);
  group.scale_x = group.scale_y = 2;
  Clip& square = add_box(group, "square", 0, 0, 200, 200, fill(blue));  // 400x400 after scaling
  square.pivot_x = square.pivot_y = 0.5f;
  Clip& hidden = add_box(stage, "hidden", 0, 0, 1920, 1080, fill(yellow));
  hidden.visible = false;
  Clip& faded = add_box(stage, "faded", 100, 100, 200, 200, fill(yellow));
  faded.alpha = 0;
  Clip& turned = add_box(stage, "turned", 1500, 540, 400, 40, fill(green));
  turned.pivot_x = turned.pivot_y = 0.5f;
  turned.rotation = 90;  // a tall bar now
  draw();

  EXPECT_EQ(at(400, 20), black) << "bar above";
  EXPECT_EQ(at(400, 580), black) << "bar below";
  EXPECT_EQ(at_design(20, 20), red);
  EXPECT_EQ(at_design(960, 540), blue);
  EXPECT_EQ(at_design(960 + 180, 540 + 180), blue) << "scale of the parent applies";
  EXPECT_EQ(at_design(960 + 230, 540), red);
  EXPECT_EQ(at_design(150, 150), red) << "alpha 0 draws nothing";
  EXPECT_EQ(at_design(1500, 540 - 170), green) << "rotation turns the box";
  EXPECT_EQ(at_design(1500 + 150, 540), red);
}

TEST_F(RenderTest, AlphaMultipliesDownTheTree) {
  Clip& outer = add_box(stage, "outer", 0, 0, 0, 0);
  outer.alpha = 0.5f;
  add_box(outer, "inner", 100, 100, 400, 400, fill(blue));
  draw();
  const Color c = at_design(300, 300);
  EXPECT_NEAR(c.r, 128, 3);
  EXPECT_NEAR(c.b, 127, 3);
}

TEST_F(RenderTest, RoundedGradientOutlineAndClipping) {
  Look rounded;
  rounded.fill = blue;
  rounded.fill2 = green;
  rounded.radius = 60;
  add_box(stage, "card", 100, 100, 600, 600,
          std::make_shared<std::vector<Look>>(std::vector<Look>{rounded}));
  Look framed;
  framed.fill = black;
  framed.outline = yellow;
  framed.outline_width = 20;
  add_box(stage, "frame", 1000, 100, 400, 400,
          std::make_shared<std::vector<Look>>(std::vector<Look>{framed}));
  Clip& mask = add_box(stage, "mask", 1000, 700, 200, 200);
  mask.clip_children = true;
  add_box(mask, "wide", 0, 0, 800, 200, fill(blue));
  draw();

  EXPECT_EQ(at_design(105, 105), red) << "the rounded corner is cut";
  const Color top = at_design(400, 130), bottom = at_design(400, 670);
  EXPECT_GT(top.b, 200);
  EXPECT_LT(top.g, 60);
  EXPECT_GT(bottom.g, 200);
  EXPECT_LT(bottom.b, 60);
  EXPECT_EQ(at_design(1010, 300), yellow);
  EXPECT_EQ(at_design(1200, 300), black);
  EXPECT_EQ(at_design(1100, 800), blue);
  EXPECT_EQ(at_design(1500, 800), red) << "outside the mask";
}

// An opaque fill under a translucent outline: the inside is copied without blending in pieces,
// the rim and corners blended; every piece must land where the whole texture would (a clip
// that fades even slightly is drawn whole).
TEST_F(RenderTest, TranslucentOutlineOverAnOpaqueFillDrawsEveryPieceInPlace) {
  Look look;
  look.fill = blue;
  look.fill2 = green;  // rows differ, so a misplaced piece shows
  look.outline = Color{255, 255, 0, 128};
  look.outline_width = 24;  // 10 px
  look.radius = 96;         // 40 px
  Clip& panel = add_box(stage, "panel", 100, 100, 1200, 700,
                        std::make_shared<std::vector<Look>>(std::vector<Look>{look}));
  auto grid = [&] {
    std::vector<Color> px;
    for (float x = 90; x < 1310; x += 7)
      for (float y = 90; y < 810; y += 7) px.push_back(at_design(x, y));
    return px;
  };
  draw();
  const auto pieces = grid();
  EXPECT_EQ(at_design(104, 104), red) << "corner cut";
  const Color outer = at_design(104, 450);
  EXPECT_GT(outer.r, 240) << "the outline's outer half is over the background";
  EXPECT_NEAR(outer.g, 128, 12);
  panel.alpha = 0.999f;
  draw();
  EXPECT_EQ(pieces, grid());
}

// Art the build rasterised at its 1080p size is decoded instead of the SVG, scaled down when
// drawn smaller; drawn larger, the SVG is rasterised at that size so it stays sharp.
TEST_F(RenderTest, PrerenderedArtStandsInForItsSvgUpToItsOwnSize) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_art_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "art");
  std::filesystem::create_directories(root / "prerendered" / "art");
  std::ofstream(root / "art" / "x.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
         R"(<rect width="10" height="10" fill="#0000ff"/></svg>)";
  auto save = [&](const char* name, SDL_Surface* s) {
    ASSERT_EQ(IMG_SavePNG(s, (root / "prerendered" / "art" / name).string().c_str()), 0);
    SDL_FreeSurface(s);
  };
  SDL_Surface* art = SDL_CreateRGBSurfaceWithFormat(0, 480, 270, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_FillRect(art, nullptr, SDL_MapRGBA(art->format, 0, 255, 0, 255));
  save("x@480x270.png", art);
  SDL_Surface* bad = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
  save("x@500x500.png", bad);  // unreadable once cut short below
  std::filesystem::resize_file(root / "prerendered" / "art" / "x@500x500.png", 20);
  auto assets = make_sdl_assets(root.string());
  auto looks = [](const char* image) {
    Look l;
    l.image = image;
    return std::make_shared<std::vector<Look>>(std::vector<Look>{l});
  };

  renderer = std::make_unique<Renderer>(sdl, *assets, dejavu);
  add_box(stage, "art", 100, 100, 480, 270, looks("art/x.svg"));
  add_box(stage, "broken", 1000, 100, 500, 500, looks("art/x.svg"));
  draw();
  EXPECT_EQ(at_design(340, 235), green) << "decoded and scaled down";
  EXPECT_EQ(at_design(1250, 350), blue) << "a file that cannot be read: the SVG";

  // Drawn at 1.1 times its 1080p size.
  SDL_Surface* big = SDL_CreateRGBSurfaceWithFormat(0, 2112, 1188, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* big_sdl = SDL_CreateSoftwareRenderer(big);
  {
    Renderer r(big_sdl, *assets, dejavu);
    r.draw(stage, 0);
    SDL_RenderFlush(big_sdl);
  }
  const Uint32 v = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(big->pixels) +
                                                   260 * big->pitch)[370];
  Color c;
  SDL_GetRGBA(v, big->format, &c.r, &c.g, &c.b, &c.a);
  EXPECT_EQ(c, blue) << "larger than its file: the SVG";
  SDL_DestroyRenderer(big_sdl);
  SDL_FreeSurface(big);
  std::filesystem::remove_all(root);
}

// Art a clip grows or shrinks at run time (a ball that swells as it lands) is drawn from the
// smallest larger picture the build made of it, as its index lists, not rasterised each size.
TEST_F(RenderTest, ArtAtASizeTheBuildDidNotMakeComesFromALargerPicture) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_index_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "art");
  std::filesystem::create_directories(root / "prerendered" / "art");
  std::ofstream(root / "art" / "b.svg")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
         "<rect width=\"10\" height=\"10\" fill=\"#0000ff\"/></svg>";
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 480, 480, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 255, 0, 255));
  ASSERT_EQ(IMG_SavePNG(s, (root / "prerendered" / "art" / "b@480x480.png").string().c_str()), 0);
  SDL_FreeSurface(s);
  std::ofstream(root / "prerendered" / "index.txt")
      << "art/b.svg 480 480 prerendered/art/b@480x480.png 0\n";
  auto assets = make_sdl_assets(root.string());
  renderer = std::make_unique<Renderer>(sdl, *assets, dejavu);
  Look l;
  l.image = "art/b.svg";
  const auto looks = std::make_shared<std::vector<Look>>(std::vector<Look>{l});
  add_box(stage, "smaller", 50, 50, 300, 300, looks);     // 125 pixels on this screen
  add_box(stage, "larger", 500, 100, 1300, 1300, looks);  // 542 pixels
  draw();
  EXPECT_EQ(at_design(200, 200), green) << "scaled down from the picture";
  EXPECT_EQ(at_design(1000, 600), blue) << "larger than every picture: the SVG";
  std::filesystem::remove_all(root);
}

// A layer of a few ornaments over the whole screen is kept as the pieces that show: a fraction
// of its bytes, each piece where the whole picture puts it, turned as it turns.
TEST_F(RenderTest, MostlyTransparentArtIsKeptAsItsVisiblePieces) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_sparse_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "art");
  std::ofstream(root / "art" / "layer.svg")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\">"
         "<circle cx=\"200\" cy=\"200\" r=\"90\" fill=\"#ffff00\"/>"
         "<circle cx=\"1700\" cy=\"900\" r=\"90\" fill=\"#0000ff\"/></svg>";
  auto assets = make_sdl_assets(root.string());
  renderer = std::make_unique<Renderer>(sdl, *assets, dejavu);
  Look l;
  l.image = "art/layer.svg";
  Clip& layer = add_box(stage, "layer", 960, 540, 1920, 1080,
                        std::make_shared<std::vector<Look>>(std::vector<Look>{l}));
  layer.pivot_x = layer.pivot_y = 0.5f;
  draw();
  EXPECT_EQ(at_design(200, 200), yellow);
  EXPECT_EQ(at_design(1700, 900), blue);
  EXPECT_EQ(at_design(960, 540), red);
  EXPECT_EQ(at_design(200, 900), red);
  EXPECT_LT(renderer->image_bytes(), 800u * 450 * 4 / 4);
  layer.rotation = 180;
  draw(16);
  EXPECT_EQ(at_design(1720, 880), yellow);
  EXPECT_EQ(at_design(220, 180), blue);
  EXPECT_EQ(at_design(60, 60), red);
  std::filesystem::remove_all(root);
}

// A large translucent layer the build kept as bands (those with nothing to show left out) is
// drawn as the whole picture; a list naming a band that is missing falls back to the SVG.
TEST_F(RenderTest, ArtKeptAsBandsIsDrawnWhole) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_bands_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "art");
  std::filesystem::create_directories(root / "prerendered" / "art");
  for (const char* name : {"art/layer.svg", "art/broken.svg"})
    std::ofstream(root / name) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                  "height=\"10\"><rect width=\"10\" height=\"10\" "
                                  "fill=\"#0000ff\"/></svg>";
  // 1920x1080 in bands of 135 rows: band 1 yellow, band 6 green, the rest transparent.
  for (const auto& [k, c] : {std::pair{1, yellow}, std::pair{6, green}}) {
    SDL_Surface* band = SDL_CreateRGBSurfaceWithFormat(0, 1920, 135, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(band, nullptr, SDL_MapRGBA(band->format, c.r, c.g, c.b, 255));
    const auto file = root / "prerendered" / "art" / ("layer@1920x1080.bands." + std::to_string(k) + ".png");
    ASSERT_EQ(IMG_SavePNG(band, file.string().c_str()), 0);
    SDL_FreeSurface(band);
  }
  std::ofstream(root / "prerendered" / "art" / "layer@1920x1080.bands") << "1920 1080 135 1 6\n";
  std::ofstream(root / "prerendered" / "art" / "broken@1920x1080.bands") << "1920 1080 135 3\n";
  std::ofstream(root / "prerendered" / "index.txt")
      << "art/layer.svg 1920 1080 prerendered/art/layer@1920x1080.bands 0\n"
         "art/broken.svg 1920 1080 prerendered/art/broken@1920x1080.bands 0\n";
  auto assets = make_sdl_assets(root.string());
  renderer = std::make_unique<Renderer>(sdl, *assets, dejavu);
  const auto looks = [](const char* image) {
    Look l;
    l.image = image;
    return std::make_shared<std::vector<Look>>(std::vector<Look>{l});
  };
  Clip& broken = add_box(stage, "broken", 0, 0, 1920, 1080, looks("art/broken.svg"));
  add_box(stage, "layer", 0, 0, 1920, 1080, looks("art/layer.svg"));
  draw();
  EXPECT_EQ(at_design(960, 200), yellow);
  EXPECT_EQ(at_design(300, 870), green);
  EXPECT_EQ(at_design(960, 540), blue) << "a band left out shows what lies under it";
  broken.visible = false;
  draw(16);
  EXPECT_EQ(at_design(960, 540), red);
  EXPECT_EQ(at_design(960, 50), red);
  std::filesystem::remove_all(root);
}

// A frame's art is decoded side by side before it is drawn: each piece still lands in its own
// place at its own size, the same art at two sizes from two files.
TEST_F(RenderTest, ArtDecodedTogetherLandsEachAtItsOwnSize) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_many_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "prerendered" / "art");
  const auto save = [&](const char* name, int w, int h, Color c) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, 255));
    ASSERT_EQ(IMG_SavePNG(s, (root / "prerendered" / "art" / name).string().c_str()), 0);
    SDL_FreeSurface(s);
  };
  save("bg@1920x1080.png", 1920, 1080, yellow);
  save("a@480x270.png", 480, 270, green);
  save("a@240x135.png", 240, 135, blue);
  auto assets = make_sdl_assets(root.string());
  const auto looks = [](const char* image) {
    Look l;
    l.image = image;
    return std::make_shared<std::vector<Look>>(std::vector<Look>{l});
  };
  renderer = std::make_unique<Renderer>(sdl, *assets, dejavu);
  add_box(stage, "cover", 0, 0, 1920, 1080, looks("art/bg.svg"));
  add_box(stage, "big", 100, 100, 480, 270, looks("art/a.svg"));
  add_box(stage, "small", 1000, 600, 240, 135, looks("art/a.svg"));
  draw();
  EXPECT_EQ(at_design(50, 50), yellow);
  EXPECT_EQ(at_design(340, 235), green);
  EXPECT_EQ(at_design(1120, 667), blue);
  EXPECT_EQ(at_design(1500, 300), yellow);
  std::filesystem::remove_all(root);
}

// Assets whose files can each be read once, and which count the reads.
class ReadOnceAssets final : public Assets {
 public:
  explicit ReadOnceAssets(std::string root) : files_(make_sdl_assets(std::move(root))) {}
  std::optional<std::string> read(std::string_view path) const override {
    std::lock_guard lock(m_);
    if (!read_.insert(std::string(path)).second) return std::nullopt;
    return files_->read(path);
  }
  bool was_read(const std::string& path) const {
    std::lock_guard lock(m_);
    return read_.count(path) > 0;
  }

 private:
  std::unique_ptr<Assets> files_;
  mutable std::mutex m_;
  mutable std::set<std::string> read_;
};

// The first frame's art listed by the build is decoded ahead: the frame shows it, whether the
// warm-up or the frame reached a file first, and no file is read twice.
TEST_F(RenderTest, WarmedArtIsHandedOverOnceAndDrawnAsDecoded) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_warm_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "prerendered" / "art");
  const auto save = [&](const std::string& name, int w, int h, Color c) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, 255));
    const std::string path = (root / "prerendered" / "art" / name).string();
    ASSERT_EQ(
        name.ends_with(".jpg") ? IMG_SaveJPG(s, path.c_str(), 95) : IMG_SavePNG(s, path.c_str()),
        0);
    SDL_FreeSurface(s);
  };
  save("bg@1920x1080.jpg", 1920, 1080, yellow);
  save("a@480x270.png", 480, 270, green);
  save("b@100x100.png", 100, 100, blue);
  save("bg@1280x720.jpg", 1280, 720, yellow);
  {
    auto plain = make_sdl_assets(root.string());
    EXPECT_EQ(warm_first_frame_art(*plain), nullptr) << "no list, no warm-up";
  }
  std::ofstream(root / "prerendered" / "index.txt")
      << "art/bg.svg 1920 1080 prerendered/art/bg@1920x1080.jpg 1\n"
         "art/a.svg 480 270 prerendered/art/a@480x270.png 1\n"
         "art/gone.svg 10 10 prerendered/art/gone@10x10.png 1\n"
         "art/b.svg 100 100 prerendered/art/b@100x100.png 1\n"
         "art/bg.svg 1280 720 prerendered/art/bg@1280x720.jpg 2\n";

  {
    ReadOnceAssets assets(root.string());
    auto warm = warm_first_frame_art(assets);
    ASSERT_NE(warm, nullptr);
    SDL_Surface* b = warm->take("prerendered/art/b@100x100.png");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->w, 100);
    EXPECT_EQ(b->format->format, SDL_PIXELFORMAT_ARGB8888);
    SDL_FreeSurface(b);
    EXPECT_EQ(warm->take("prerendered/art/b@100x100.png"), nullptr) << "handed over once";
    EXPECT_EQ(warm->take("prerendered/art/gone@10x10.png"), nullptr);
    EXPECT_EQ(warm->take("prerendered/art/other@1x1.png"), nullptr);
  }
  {
    // Told the window's scale, it hands over each picture at the size asked for.
    ReadOnceAssets assets(root.string());
    auto warm = warm_first_frame_art(assets, 0.5f);
    ASSERT_NE(warm, nullptr);
    for (auto [file, w, h, got_w] : {std::tuple{"bg@1920x1080.jpg", 960, 540, 960},
                                     std::tuple{"a@480x270.png", 240, 135, 240},
                                     std::tuple{"b@100x100.png", 0, 0, 100}}) {
      SDL_Surface* s = warm->take(std::string("prerendered/art/") + file, w, h);
      ASSERT_NE(s, nullptr) << file;
      EXPECT_EQ(s->w, got_w) << file;
      SDL_FreeSurface(s);
    }
    EXPECT_EQ(warm->take("prerendered/art/bg@1280x720.jpg"), nullptr) << "made for another size";
  }
  {
    // In a window of the default size, the picture made at its size replaces the 1080p one.
    ReadOnceAssets assets(root.string());
    const HostOptions window;
    auto warm = warm_first_frame_art(assets, letterbox(window.width, window.height).scale);
    ASSERT_NE(warm, nullptr);
    SDL_Surface* s = warm->take("prerendered/art/bg@1280x720.jpg", 1280, 720);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 1280);
    SDL_FreeSurface(s);
    EXPECT_EQ(warm->take("prerendered/art/bg@1920x1080.jpg", 1280, 720), nullptr);
    EXPECT_FALSE(assets.was_read("prerendered/art/bg@1920x1080.jpg"));
  }

  ReadOnceAssets assets(root.string());
  renderer = std::make_unique<Renderer>(sdl, assets, dejavu);
  renderer->use_warmed_art(warm_first_frame_art(assets));
  const auto looks = [](const char* image) {
    Look l;
    l.image = image;
    return std::make_shared<std::vector<Look>>(std::vector<Look>{l});
  };
  add_box(stage, "cover", 0, 0, 1920, 1080, looks("art/bg.svg"));
  add_box(stage, "a", 100, 100, 480, 270, looks("art/a.svg"));
  draw();
  const Color bg = at_design(50, 50);
  EXPECT_NEAR(bg.r, 255, 4);
  EXPECT_NEAR(bg.g, 255, 4);
  EXPECT_NEAR(bg.b, 0, 8);
  EXPECT_EQ(at_design(340, 235), green);
  EXPECT_TRUE(assets.was_read("prerendered/art/a@480x270.png"));
  // What the frame did not take goes with the warm-up, after the frame.
  renderer->release_unused(0);
  renderer.reset();
  std::filesystem::remove_all(root);
}

// Assets whose reads of one file wait until the test lets them go, as a slow decode would.
class GatedAssets final : public Assets {
 public:
  GatedAssets(std::string root, std::string gated)
      : files_(make_sdl_assets(std::move(root))), gated_(std::move(gated)) {}
  std::optional<std::string> read(std::string_view path) const override {
    if (path == gated_) {
      // Bounded, so that a renderer that waits for its art fails the test instead of hanging it.
      std::unique_lock lock(m_);
      open_.wait_for(lock, std::chrono::seconds(5), [&] { return let_go_; });
    }
    return files_->read(path);
  }
  void let_go() {
    std::lock_guard lock(m_);
    let_go_ = true;
    open_.notify_all();
  }

 private:
  std::unique_ptr<Assets> files_;
  std::string gated_;
  mutable std::mutex m_;
  mutable std::condition_variable open_;
  bool let_go_ = false;
};

// A renderer that defers new art: a page whose picture, shapes and SVG are not made yet leaves
// the last frame's pixels while worker threads make them, then draws what a renderer that waits
// draws; a frame waits at most kMostWait of the clock for its art.
TEST_F(RenderTest, AFrameWithArtNotMadeYetKeepsTheLastFrameUntilItIs) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_defer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "art");
  std::filesystem::create_directories(root / "prerendered" / "art");
  std::ofstream(root / "art" / "dot.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
         R"(<circle cx="5" cy="5" r="5" fill="#00ff00"/></svg>)";
  SDL_Surface* art = SDL_CreateRGBSurfaceWithFormat(0, 960, 540, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_FillRect(art, nullptr, SDL_MapRGBA(art->format, 255, 255, 0, 255));
  const std::string file = "prerendered/art/page@960x540.png";
  for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    std::filesystem::copy_file(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / font,
                               root / font, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(IMG_SavePNG(art, (root / file).string().c_str()), 0);
  SDL_FreeSurface(art);
  const auto looks = [](const char* image) {
    Look l;
    l.image = image;
    return std::make_shared<std::vector<Look>>(std::vector<Look>{l});
  };
  Look rounded;
  rounded.fill = blue;
  rounded.outline = Color{255, 255, 255, 160};
  rounded.outline_width = 8;
  rounded.radius = 40;
  const auto panel = std::make_shared<std::vector<Look>>(std::vector<Look>{rounded});
  auto style = std::make_shared<TextStyle>();
  style->size = 48;

  for (const bool past_the_wait : {false, true}) {
    SCOPED_TRACE(past_the_wait ? "past the wait" : "art made");
    GatedAssets assets(root.string(), file);
    renderer = std::make_unique<Renderer>(sdl, assets, dejavu);
    renderer->defer_new_art(true);
    Clip scene{"scene"};
    const auto paint = [&](Ms at) {
      renderer->draw(scene, at);
      SDL_RenderFlush(sdl);
    };
    add_box(scene, "bg", 0, 0, 1920, 1080, fill(red));
    paint(0);
    ASSERT_FALSE(renderer->waiting_for_art()) << "the first frame is drawn as it is";
    Clip& page = add_box(scene, "page", 480, 270, 960, 540, looks("art/page.svg"));
    add_box(page, "panel", 100, 100, 500, 300, panel);
    add_box(page, "dot", 700, 100, 120, 120, looks("art/dot.svg"));
    Clip& label = add_box(page, "label", 100, 420, 600, 80);
    label.text = "TICKETS";
    label.text_style = style;
    const std::vector<char> before(static_cast<const char*>(surface->pixels),
                                   static_cast<const char*>(surface->pixels) + 600 * surface->pitch);
    paint(16);
    EXPECT_TRUE(renderer->waiting_for_art());
    EXPECT_FALSE(renderer->redrew_whole());
    EXPECT_TRUE(renderer->redrawn_parts().empty());
    EXPECT_EQ(std::memcmp(before.data(), surface->pixels, before.size()), 0) << "pixels kept";
    Ms now = 32;
    if (past_the_wait) {
      std::thread later([&] {
        SDL_Delay(50);
        assets.let_go();
      });
      paint(now = 16 + Renderer::kMostWait);
      later.join();
      EXPECT_FALSE(renderer->waiting_for_art()) << "drawn, waiting for the art";
    } else {
      assets.let_go();
      for (int i = 0; i < 500 && renderer->waiting_for_art(); ++i) {
        SDL_Delay(2);
        paint(now += 2);
      }
      ASSERT_FALSE(renderer->waiting_for_art());
    }
    EXPECT_EQ(rows_unlike_fresh(scene, now, *make_sdl_assets(root.string())), 0)
        << "rows differ from a renderer that waits";
    EXPECT_EQ(at_design(1300, 700), yellow) << "the page's picture";
    EXPECT_EQ(at_design(800, 500), blue) << "the panel";
    renderer.reset();
  }
  std::filesystem::remove_all(root);
}

TEST_F(RenderTest, TextIsDrawnInItsColourWithinTheBox) {
  Clip& label = add_box(stage, "label", 200, 200, 800, 300);
  label.text = "88888";
  auto style = std::make_shared<TextStyle>();
  style->font = "bold";
  style->size = 200;
  style->color = yellow;
  label.text_style = style;
  draw();
  int lit = 0;
  for (int x = 200; x < 1000; x += 4)
    for (int y = 200; y < 500; y += 4) lit += at_design(x, y) == yellow;
  EXPECT_GT(lit, 200);
  EXPECT_EQ(at_design(210, 210), red) << "centred: the corner stays clear";
  EXPECT_EQ(at_design(1200, 350), red);
}

// The name field: a caret shows where typing goes while the field has the focus, and only then.
TEST_F(RenderTest, AFocusedFieldShowsACaret) {
  Clip& field = add_box(stage, "field", 600, 400, 600, 100);
  auto style = std::make_shared<TextStyle>();
  style->size = 80;
  style->color = yellow;
  field.text_style = style;
  field.input = TextInput{};
  Input input(stage);
  auto lit = [&] {
    draw();
    int n = 0;
    for (int x = 600; x < 1200; x += 2)
      for (int y = 400; y < 500; y += 2) n += at_design(x, y) == yellow;
    return n;
  };
  EXPECT_EQ(lit(), 0);
  input.tap(field);
  EXPECT_TRUE(field.input->focused);
  EXPECT_GT(lit(), 0) << "an empty focused field shows its caret";
  input.blur();
  EXPECT_EQ(lit(), 0);
}

// A leaderboard row: a long name and a big score side by side never overlap.
TEST_F(RenderTest, ALineTooWideForItsBoxShrinksIntoIt) {
  auto style = std::make_shared<TextStyle>();
  style->size = 60;
  style->color = yellow;
  style->align = Align::left;
  Clip& name = add_box(stage, "name", 200, 400, 480, 60);
  name.text = std::string(16, 'W');
  name.text_style = style;
  auto score_style = std::make_shared<TextStyle>(*style);
  score_style->color = green;
  score_style->align = Align::right;
  Clip& score = add_box(stage, "score", 680, 400, 300, 60);
  score.text = "1000000000000";
  score.text_style = score_style;
  draw();
  int yellow_in = 0, green_in = 0, yellow_out = 0, green_out = 0;
  for (int x = 0; x < 1920; x += 2)
    for (int y = 380; y < 480; y += 2) {
      const Color c = at_design(x, y);
      if (c == yellow) ++(x < 682 ? yellow_in : yellow_out);
      if (c == green) ++(x >= 678 ? green_in : green_out);
    }
  EXPECT_GT(yellow_in, 50);
  EXPECT_GT(green_in, 50);
  EXPECT_EQ(yellow_out, 0) << "the name reaches into the score's box";
  EXPECT_EQ(green_out, 0) << "the score reaches into the name's box";
}

TEST_F(RenderTest, BlinkHidesAClipInItsOffPhase) {
  Clip& light = add_box(stage, "light", 100, 100, 200, 200, fill(blue));
  light.anim = "blink";
  light.play(1000);
  draw(1100);
  EXPECT_EQ(at_design(200, 200), blue);
  draw(1500);
  EXPECT_EQ(at_design(200, 200), red);
  light.stop_anim();
  draw(1500);
  EXPECT_EQ(at_design(200, 200), blue);
}

// A pulse passes through a new scale every frame; its textures are made at a few snapped scales
// and copied scaled, not rendered again each frame.
TEST_F(RenderTest, APulsingClipReusesAFewTextures) {
  Look rounded;
  rounded.fill = blue;
  rounded.radius = 40;
  Clip& button = add_box(stage, "button", 900, 500, 300, 120,
                         std::make_shared<std::vector<Look>>(std::vector<Look>{rounded}));
  button.pivot_x = button.pivot_y = 0.5f;
  button.text = "PLAY";
  button.text_style = std::make_shared<const TextStyle>();
  button.anim = "pulse";
  button.play(0);
  for (Ms t = 0; t <= 800; t += 16) draw(t);
  EXPECT_LE(renderer->cached(), 4u);
  EXPECT_EQ(at_design(900, 500 - 50), blue) << "still drawn at its pulsing size";
}

// The page's renderer (no threads to make art) draws an SVG and its text that an animation
// scales from a few renderings of them, shrinking or growing, instead of making every size the
// animation passes through.
TEST_F(RenderTest, ArtScaledByAnAnimationReusesAFewRenderingsWhereAsked) {
  const auto root =
      std::filesystem::temp_directory_path() / ("render_near_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "art");
  std::ofstream(root / "art" / "ball.svg")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
         "<rect width=\"10\" height=\"10\" fill=\"#0000ff\"/></svg>";
  for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    std::filesystem::copy_file(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / font,
                               root / font);
  auto assets = make_sdl_assets(root.string());
  Look l;
  l.image = "art/ball.svg";
  const auto looks = std::make_shared<std::vector<Look>>(std::vector<Look>{l});
  Rect ink[2];
  for (const bool near : {false, true}) {
    SCOPED_TRACE(near ? "near sizes" : "exact sizes");
    renderer = std::make_unique<Renderer>(sdl, *assets, dejavu);
    renderer->draw_near_sizes(near);
    Clip scene{"stage"};
    add_box(scene, "bg", 0, 0, 1920, 1080, fill(red));
    Clip& ball = add_box(scene, "ball", 800, 400, 400, 400, looks);
    ball.pivot_x = ball.pivot_y = 0.5f;
    ball.text = "42";
    auto style = std::make_shared<TextStyle>();
    style->size = 120;
    style->color = yellow;
    ball.text_style = style;
    Ms t = 0;
    const auto frame = [&](float k) {
      ball.scale_x = ball.scale_y = k;
      renderer->draw(scene, t += 16);
      SDL_RenderFlush(sdl);
    };
    // Shrinking to 60%, then growing back, a step of about 1.5% a frame, resting at 83%.
    for (float k = 1; k > 0.6f; k -= 0.015f) frame(k);
    for (float k = 0.6f; k <= 1; k += 0.015f) frame(k);
    for (float k = 1; k > 0.83f; k -= 0.015f) frame(k);
    frame(0.83f);
    // Art and text: about a rendering per 9% of scale with near sizes, else one per frame.
    if (near)
      EXPECT_LE(renderer->cached(), 16u);
    else
      EXPECT_GE(renderer->cached(), 40u);
    // Centred on its position (the pivot), 332 across at the end.
    EXPECT_EQ(at_design(800 - 160, 400), blue) << "drawn to its own edge";
    EXPECT_EQ(at_design(800 - 172, 400), red) << "not beyond it";
    // Where the text's yellow reaches, to compare with the exact sizes' drawing.
    Rect& box = ink[near];
    float x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
    for (float y = 200; y < 600; y += 2.4f)
      for (float x = 600; x < 1000; x += 2.4f)
        if (at_design(x, y) == yellow)
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    box = {x0, y0, x1 - x0, y1 - y0};
    EXPECT_GT(box.h, 40);
  }
  EXPECT_NEAR(ink[1].x, ink[0].x, 3);
  EXPECT_NEAR(ink[1].y, ink[0].y, 3);
  EXPECT_NEAR(ink[1].w, ink[0].w, 3);
  EXPECT_NEAR(ink[1].h, ink[0].h, 3);
  std::filesystem::remove_all(root);
}

// The software renderer redraws only where the drawing changed; after every kind of change the
// pixels must equal a whole fresh drawing of the same tree.
TEST_F(RenderTest, RedrawingOnlyWhatChangedMatchesAWholeDrawing) {
  Look glass;
  glass.fill = Color{0, 0, 0, 120};
  glass.outline = yellow;
  glass.outline_width = 6;
  glass.radius = 30;
  const auto glassy = std::make_shared<std::vector<Look>>(std::vector<Look>{glass});
  const auto two = std::make_shared<std::vector<Look>>(
      std::vector<Look>{*fill(blue)->data(), *fill(green)->data()});
  auto style = std::make_shared<TextStyle>();
  style->size = 60;
  style->shadow = true;
  Clip& panel = add_box(stage, "panel", 200, 200, 600, 400, glassy);
  Clip& chip = add_box(panel, "chip", 50, 50, 120, 120, two);
  Clip& label = add_box(stage, "label", 900, 100, 300, 100);
  label.text = "12";
  label.text_style = style;
  Clip& mask = add_box(stage, "mask", 1000, 500, 300, 300);
  mask.clip_children = true;
  Clip& inside = add_box(mask, "inside", 0, 0, 500, 120, fill(yellow));
  Clip& over = add_box(stage, "over", 700, 300, 400, 300, glassy);

  const auto changes = std::vector<std::pair<const char*, std::function<void()>>>{
      {"nothing", [] {}},
      {"move", [&] { chip.x = 300; }},
      {"look", [&] { chip.set_look(2); }},
      {"text longer than its box", [&] { label.text = "1234567"; }},
      {"alpha", [&] { panel.alpha = 0.5f; }},
      {"hide", [&] { over.visible = false; }},
      {"show", [&] { over.visible = true; }},
      {"order", [&] { panel.bring_to_front(); }},
      {"mask moves", [&] { mask.x = 1100; }},
      {"child under mask", [&] { inside.x = -150; }},
      {"scale about a pivot", [&] { over.scale_x = over.scale_y = 0.7f; }},
      {"rotation", [&] { chip.rotation = 30; }},
      {"removed", [&] { stage.remove(label); }},
      {"added", [&] { add_box(stage, "late", 50, 700, 200, 200, glassy); }},
      {"cover", [&] { add_box(stage, "page", 0, 0, 1920, 1080, fill(green)); }},
  };
  std::unique_ptr<Clip> removed;
  draw();
  for (const auto& [what, change] : changes) {
    if (std::string(what) == "removed") {
      removed = stage.remove(label);
    } else {
      change();
    }
    draw();
    EXPECT_EQ(rows_unlike_fresh(stage, 0, *fonts), 0) << "rows differ after: " << what;
    if (std::string(what) == "nothing") {
      EXPECT_EQ(renderer->redrawn_pixels(), 0u);
    }
    if (std::string(what) == "move") {
      EXPECT_LT(renderer->redrawn_pixels(), 800u * 600 / 4) << "a part, not the whole";
    }
  }
}

// A page's veil fading in over a screen of translucent layers, its panel sliding above: what lies
// under the veil comes from a picture of it once it stands still, and every frame matches a
// whole drawing, also when the screen under the veil changes meanwhile.
TEST_F(RenderTest, WhatLiesUnderAVeilIsCopiedFromItsPictureAndMatchesAWholeDrawing) {
  Look glass;
  glass.fill = Color{255, 255, 255, 60};
  glass.radius = 30;
  const auto glassy = std::make_shared<std::vector<Look>>(std::vector<Look>{glass});
  add_box(stage, "ornaments", 100, 100, 900, 500, glassy);
  Clip& button = add_box(stage, "button", 1200, 300, 300, 200, glassy);
  Clip& veil = add_box(stage, "veil", 0, 0, 1920, 1080, fill(Color{10, 4, 24, 200}));
  Clip& panel = add_box(stage, "panel", 1500, 200, 600, 600, fill(blue));
  veil.alpha = 0.1f;
  draw(0);
  bool from_picture = false;
  for (int frame = 1; frame <= 8; ++frame) {
    veil.alpha = 0.1f * static_cast<float>(frame + 1);
    panel.x -= 100;
    if (frame == 5) button.y = 500;  // the screen under the veil changes
    draw(frame * 16);
    from_picture |= renderer->drew_under_veil_from_picture();
    if (frame == 5) {
      EXPECT_FALSE(renderer->drew_under_veil_from_picture()) << "a picture of what is gone";
    }
    bool fresh_from_picture = true;
    EXPECT_EQ(rows_unlike_fresh(stage, frame * 16, *fonts, &fresh_from_picture), 0)
        << "rows differ at frame " << frame;
    EXPECT_FALSE(fresh_from_picture);
  }
  EXPECT_TRUE(from_picture);
  EXPECT_TRUE(renderer->drew_under_veil_from_picture()) << "the screen under it stood still again";
}

// A page opening over a still screen: its veil's picture is taken from the screen the last frame
// left, where the screen under it changed is drawn again, and every frame matches a whole drawing.
TEST_F(RenderTest, AVeilsPictureTakenFromTheLastFrameMatchesAWholeDrawing) {
  Look glass;
  glass.fill = Color{255, 255, 255, 60};
  glass.radius = 30;
  const auto glassy = std::make_shared<std::vector<Look>>(std::vector<Look>{glass});
  add_box(stage, "cover", 0, 0, 1920, 1080, fill(Color{90, 20, 60, 255}));
  add_box(stage, "ornaments", 100, 100, 900, 500, glassy);
  Clip& button = add_box(stage, "button", 1200, 300, 300, 200, glassy);
  Clip& veil = add_box(stage, "veil", 0, 0, 1920, 1080, fill(Color{10, 4, 24, 200}));
  Clip& panel = add_box(stage, "panel", 1500, 200, 600, 600, fill(blue));
  veil.visible = panel.visible = false;
  draw(0);
  for (int frame = 1; frame <= 4; ++frame) {
    if (frame == 1) {
      veil.visible = panel.visible = true;
      button.visible = false;  // the tap that opens the page hides a button under it
    }
    veil.alpha = 0.2f * static_cast<float>(frame);
    panel.x -= 100;
    draw(frame * 16);
    if (frame > 1) {
      EXPECT_TRUE(renderer->drew_under_veil_from_picture()) << frame;
    }
    EXPECT_EQ(rows_unlike_fresh(stage, frame * 16, *fonts), 0) << "rows differ at frame " << frame;
  }
}

TEST_F(RenderTest, TextureCacheStaysWithinItsBytesDroppingTheLeastRecentlyUsed) {
  // 10x10 textures of 400 bytes each, in a budget of three.
  auto make = [&](int w = 10, int h = 10) {
    CachedTexture t;
    t.texture.reset(
        SDL_CreateTexture(sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h));
    t.w = w, t.h = h;
    return t;
  };
  TextureCache<int> cache(1200);
  for (int k = 1; k <= 3; ++k) cache.put(k, make(), k);
  ASSERT_NE(cache.find(1, 4), nullptr);  // 1 is now more recent than 2 and 3
  for (int k = 4; k <= 9; ++k) {
    cache.put(k, make(), 10 + k);
    EXPECT_LE(cache.bytes(), cache.budget()) << k;
    ASSERT_NE(cache.find(1, 10 + k), nullptr) << "kept in use";
  }
  EXPECT_EQ(cache.find(2, 20), nullptr);
  EXPECT_EQ(cache.bytes(), 1200u);

  CachedTexture& big = cache.put(10, make(20, 20), 20);  // over the whole budget
  EXPECT_NE(big.texture, nullptr) << "still handed out for its drawing";
  EXPECT_EQ(cache.find(10, 21), nullptr);
  EXPECT_LE(cache.bytes(), cache.budget());

  cache.put(1, make(), 30);  // replacing an entry does not count it twice
  EXPECT_LE(cache.bytes(), cache.budget());
  cache.release_unused(/*now=*/100, /*idle=*/5, /*keep_since=*/30);
  EXPECT_EQ(cache.size(), 1u) << "only what the last frame drew, however long ago";
  EXPECT_NE(cache.find(1, 100), nullptr);
  cache.put(2, make(), 101);
  cache.release_unused(104, 5, 101);
  EXPECT_EQ(cache.size(), 2u) << "nothing drawn less than 5 ms ago goes";

  // Kept bytes: of what was not drawn lately, the most recently drawn stays within them.
  cache.put(3, make(), 102);
  cache.put(4, make(), 103);  // the budget is full: 1 goes
  ASSERT_EQ(cache.size(), 3u);
  cache.release_unused(200, 5, 150, /*keep_bytes=*/800);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(2, 200), nullptr) << "the least recently drawn goes first";
  EXPECT_NE(cache.find(4, 200), nullptr);
  cache.release_unused(300, 5, 250, /*keep_bytes=*/400);
  EXPECT_EQ(cache.size(), 1u) << "the last drawn of the two stays";
  EXPECT_NE(cache.find(4, 300), nullptr);
}

// A frame that needs more than the budget keeps what fits from one frame to the next: evicting
// the least recently used in turn, or evicting for a texture that then does not fit anyway,
// would make every texture again every frame.
TEST_F(RenderTest, AFrameOverTheBudgetKeepsWhatFits) {
  struct Case {
    const char* what;
    std::size_t budget;
    std::vector<std::pair<int, int>> frame;  // the sizes drawn, in order
    int made;                                // over four frames
  };
  const Case cases[] = {
      {"five of 400 bytes in 1200",
       1200,
       {{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}},
       5 + 3 * 2},
      {"two layers that do not fit together, the small art after them",
       4000,
       {{52, 10}, {52, 10}, {10, 10}, {10, 10}, {10, 10}},
       5 + 3 * 1},
  };
  for (const Case& c : cases) {
    TextureCache<int> cache(c.budget);
    int made = 0;
    for (Ms frame = 1; frame <= 4; ++frame)
      for (int k = 0; k < static_cast<int>(c.frame.size()); ++k)
        if (!cache.find(k, frame)) {
          CachedTexture t;
          const auto [w, h] = c.frame[static_cast<std::size_t>(k)];
          t.texture.reset(
              SDL_CreateTexture(sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h));
          t.w = w, t.h = h;
          EXPECT_NE(cache.put(k, std::move(t), frame).texture, nullptr) << c.what;
          ++made;
          EXPECT_LE(cache.bytes(), cache.budget()) << c.what;
        }
    EXPECT_EQ(made, c.made) << c.what;
  }
}

// A translucent veil over the screen is a blended fill, not a texture the size of the screen.
// A large rounded shape is rasterised narrow and widened: it must match the same shape
// rasterised whole, within two levels of rounding (the gradient's), corners and edges included.
TEST(ShapeSurfaceTest, AWidenedShapeMatchesItsWholeRasterisation) {
  Look panel, row, outline_only, square;
  panel.fill = Color{90, 40, 120, 255}, panel.fill2 = Color{40, 30, 110, 255};
  panel.outline = Color{240, 200, 80, 255}, panel.outline_width = 6, panel.radius = 40;
  row.fill = Color{255, 255, 255, 31}, row.radius = 24;
  outline_only.outline = Color{255, 255, 255, 51}, outline_only.outline_width = 2;
  outline_only.radius = 28;
  square.fill = Color{240, 200, 80, 255}, square.outline = Color{90, 40, 120, 255};
  square.outline_width = 3;
  struct Case {
    const char* name;
    Look look;
    int w, h;
    float px_per_unit;
  };
  for (const Case& c : {Case{"gradient panel", panel, 820, 900, 1},
                        Case{"glass row", row, 1100, 86, 1},
                        Case{"outline alone, scaled", outline_only, 555, 128, 0.75f},
                        Case{"square corners", square, 300, 200, 1}}) {
    SCOPED_TRACE(c.name);
    SDL_Surface* made = shape_surface(c.look, c.w, c.h, c.px_per_unit);
    SDL_Surface* whole = SDL_ConvertSurfaceFormat(
        shape_surface(c.look, c.w, c.h, c.px_per_unit, /*widen=*/false), SDL_PIXELFORMAT_ARGB8888,
        0);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(made->format->format, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_EQ(made->w, c.w);
    ASSERT_EQ(made->h, c.h);
    int worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const auto px = [&](SDL_Surface* s) {
          return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                 y * s->pitch)[x];
        };
        const Uint32 a = px(made), b = px(whole);
        for (int shift : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 255) -
                                           static_cast<int>((b >> shift) & 255)));
      }
    EXPECT_LE(worst, 2);
    SDL_FreeSurface(made);
    SDL_FreeSurface(whole);
  }
}

TEST_F(RenderTest, ATranslucentPlainRectangleIsABlendedFill) {
  add_box(stage, "veil", 0, 0, 1920, 1080, fill(Color{0, 0, 255, 128}));
  draw();
  const Color c = at_design(960, 540);
  EXPECT_NEAR(c.r, 127, 2);
  EXPECT_NEAR(c.b, 128, 2);
  EXPECT_EQ(renderer->shape_bytes(), 0u);
}

TEST_F(RenderTest, ManyTextsDrawWithinASmallBudget) {
  CacheBudgets budgets;
  budgets.text = 64 * 1024;
  renderer = std::make_unique<Renderer>(sdl, *fonts, dejavu, budgets);
  Clip& label = add_box(stage, "label", 200, 200, 1200, 300);
  auto style = std::make_shared<TextStyle>();
  style->size = 150;
  style->color = yellow;
  style->shadow = true;  // two textures per text
  label.text_style = style;
  for (int n = 0; n < 40; ++n) {
    label.text = std::to_string(1000 + n);
    draw(n * 16);
    ASSERT_LE(renderer->text_bytes(), budgets.text) << n;
  }
  int lit = 0;
  for (int x = 200; x < 1400; x += 4)
    for (int y = 200; y < 500; y += 4) lit += at_design(x, y) == yellow;
  EXPECT_GT(lit, 100) << "the last text is drawn";
}

TEST_F(RenderTest, ScreenshotWritesAReadablePng) {
  add_box(stage, "square", 960, 540, 100, 100, fill(blue));
  const auto file = std::filesystem::temp_directory_path() /
                    ("render_test_" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(save_screenshot(stage, 0, *fonts, file.string(), 1920, 1080, dejavu));
  SDL_Surface* png = IMG_Load(file.string().c_str());
  ASSERT_NE(png, nullptr) << IMG_GetError();
  EXPECT_EQ(png->w, 1920);
  EXPECT_EQ(png->h, 1080);
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(png, SDL_PIXELFORMAT_ARGB8888, 0);
  ASSERT_NE(argb, nullptr);
  auto pixel = [&](int x, int y) {
    const Uint32 v = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) +
                                                     y * argb->pitch)[x];
    Color c;
    SDL_GetRGBA(v, argb->format, &c.r, &c.g, &c.b, &c.a);
    return c;
  };
  EXPECT_EQ(pixel(1000, 580), blue);
  EXPECT_EQ(pixel(10, 10), red);
  SDL_FreeSurface(argb);
  SDL_FreeSurface(png);
  std::filesystem::remove(file);
  EXPECT_FALSE(save_screenshot(stage, 0, *fonts, "/nonexistent-dir/x.png", 64, 36, dejavu));
}

// The real host under the dummy video driver, fed with the events a device would send.
TEST(RenderHostTest, DeviceEventsReachInputAndTheGameOnce) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  auto assets = make_sdl_assets("/usr/share/fonts/truetype/dejavu");
  HostOptions options;
  options.software = true;
  options.windowed = true;
  options.fonts = dejavu;
  auto host = make_sdl_host(options, *assets);  // a 1280x720 window: 2/3 of the design

  Clip stage{"stage"};
  Clip& button = add_box(stage, "button", 900, 500, 120, 80, fill(blue));
  int clicks = 0;
  button.on_click([&] { ++clicks; });
  struct Events : AppEvents {
    void on_background() override { log.push_back("background"); }
    void on_foreground() override { log.push_back("foreground"); }
    bool on_key(Key k) override {
      log.push_back(k == Key::back ? "back" : "menu");
      return true;
    }
    void on_quit() override { log.push_back("quit"); }
    std::vector<std::string> log;
  } events;
  Loop loop;
  Input input{stage};
  const Scene scene{stage, loop, input, events};
  ASSERT_TRUE(host->step(scene));
  events.log.clear();

  auto push = [](SDL_Event e) { SDL_PushEvent(&e); };
  auto window = [&](Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    push(e);
  };
  auto key = [&](SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    push(e);
  };
  auto mouse = [&](Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x, e.button.y = y;
    push(e);
  };
  window(SDL_WINDOWEVENT_MINIMIZED);
  window(SDL_WINDOWEVENT_HIDDEN);
  window(SDL_WINDOWEVENT_RESTORED);
  window(SDL_WINDOWEVENT_SHOWN);
  key(SDLK_ESCAPE);
  key(SDLK_F1);
  key(SDLK_a);
  mouse(SDL_MOUSEBUTTONDOWN, 640, 360);  // design (960, 540): on the button
  mouse(SDL_MOUSEBUTTONUP, 641, 361);
  ASSERT_TRUE(host->step(scene));
  EXPECT_EQ(events.log, (std::vector<std::string>{"background", "foreground", "back", "menu"}));
  EXPECT_EQ(clicks, 1);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  EXPECT_FALSE(host->step(scene));
  EXPECT_EQ(events.log.back(), "quit");
}

// A first stage given ahead is drawn apart while the window opens and shown as the first frame,
// pixel for pixel as the window's own renderer draws it; later frames are drawn as ever.
TEST(RenderHostTest, TheFirstStageDrawnApartShowsAsTheWindowDrawsIt) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  auto assets = make_sdl_assets("/usr/share/fonts/truetype/dejavu");
  const auto build = [] {
    auto stage = std::make_unique<Clip>("stage");
    add_box(*stage, "bg", 0, 0, 1920, 1080, fill(green));
    Clip& half = add_box(*stage, "half", 301, 151, 701, 333, fill({0, 0, 255, 128}));
    half.alpha = 0.7f;
    Clip& label = add_box(*stage, "label", 200, 700, 900, 120);
    label.text_style = std::make_shared<const TextStyle>();
    label.text = "Daub. Claim. Win!";
    return stage;
  };
  // The newest window: the one the host just opened.
  const auto window = [] {
    SDL_Window* w = nullptr;
    for (Uint32 id = 1; id < 1024; ++id)
      if (SDL_Window* at = SDL_GetWindowFromID(id)) w = at;
    return w;
  };
  std::vector<std::vector<Uint32>> shown;
  for (bool apart : {false, true}) {
    HostOptions options;
    options.software = true;
    options.windowed = true;
    options.fonts = dejavu;
    if (apart) options.first_stage = build;
    auto host = make_sdl_host(options, *assets);
    auto stage = build();
    host->draw(*stage, 0);
    EXPECT_EQ(host->presented(), 1u);
    SDL_Surface* screen = SDL_GetWindowSurface(window());
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->w, 1280);
    SDL_LockSurface(screen);
    std::vector<Uint32>& px = shown.emplace_back();
    for (int y = 0; y < screen->h; ++y) {
      const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(screen->pixels) +
                                                        y * screen->pitch);
      // The colours: the window's byte beside them is not shown.
      for (int x = 0; x < screen->w; ++x) px.push_back(row[x] & 0xffffff);
    }
    SDL_UnlockSurface(screen);
    if (apart) {
      need(*stage, "bg").set_looks(fill(red));
      host->draw(*stage, 16);
      EXPECT_EQ(host->presented(), 2u);
      Uint8 r = 0, g = 0, b = 0;
      SDL_GetRGB(static_cast<const Uint32*>(screen->pixels)[5], screen->format, &r, &g, &b);
      EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 0, 0}));
    }
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0] == shown[1]) << "the frame drawn apart differs from the window's own";

  // What shows first is what was drawn apart (the first stage must match the one drawn).
  HostOptions options;
  options.software = true;
  options.windowed = true;
  options.fonts = dejavu;
  options.first_stage = [&] {
    auto stage = build();
    need(*stage, "bg").set_looks(fill(red));
    return stage;
  };
  EXPECT_TRUE(draws_first_frame_apart(options));
  auto host = make_sdl_host(options, *assets);
  // Shown before the stage it stands for exists; the next frame draws that stage whole.
  EXPECT_TRUE(host->show_first_frame());
  EXPECT_EQ(host->presented(), 1u);
  SDL_Surface* screen = SDL_GetWindowSurface(window());
  const auto corner = [&] {
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(static_cast<const Uint32*>(screen->pixels)[5], screen->format, &r, &g, &b);
    return std::array<int, 3>{r, g, b};
  };
  EXPECT_EQ(corner(), (std::array<int, 3>{255, 0, 0}));
  EXPECT_FALSE(host->show_first_frame()) << "shown once";
  host->draw(*build(), 16);
  EXPECT_EQ(host->presented(), 2u);
  EXPECT_EQ(corner(), (std::array<int, 3>{0, 255, 0}));
}

// A still screen costs no drawing; anything shown that changes, or a tween that runs, is drawn.
TEST(RenderHostTest, PresentsAFrameOnlyWhenWhatShowsChanged) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  auto assets = make_sdl_assets("/usr/share/fonts/truetype/dejavu");
  HostOptions options;
  options.software = true;
  options.windowed = true;
  options.fonts = dejavu;
  auto host = make_sdl_host(options, *assets);
  // Before the stage: the clips leave their tweens when they go.
  Loop loop;
  Clip stage{"stage"};
  Clip& box = add_box(stage, "box", 100, 100, 200, 100, fill(blue));
  Clip& label = add_box(stage, "label", 100, 300, 400, 80);
  label.text_style = std::make_shared<const TextStyle>();
  label.text = "ready";
  Clip& hidden = add_box(stage, "hidden", 0, 0, 50, 50, fill(red));
  hidden.visible = false;
  AppEvents events;
  Input input{stage};
  const Scene scene{stage, loop, input, events};

  ASSERT_TRUE(host->step(scene));
  EXPECT_EQ(host->presented(), 1u);
  for (int i = 0; i < 3; ++i) {
    SDL_Delay(20);
    ASSERT_TRUE(host->step(scene));
  }
  EXPECT_EQ(host->presented(), 1u) << "a still screen";

  hidden.x = 300;
  ASSERT_TRUE(host->step(scene));
  EXPECT_EQ(host->presented(), 1u) << "a change that does not show";

  label.text = "steady";
  ASSERT_TRUE(host->step(scene));
  EXPECT_EQ(host->presented(), 2u) << "a changed text";

  bool done = false;
  loop.tweens().to(box, 0.15, {.x = 600}, Ease::linear, [&] { done = true; });
  for (int i = 0; i < 100 && !done; ++i) {
    SDL_Delay(10);
    ASSERT_TRUE(host->step(scene));
  }
  ASSERT_TRUE(done);
  const auto after_tween = host->presented();
  EXPECT_GE(after_tween, 4u) << "a running tween draws its steps";
  SDL_Delay(20);
  ASSERT_TRUE(host->step(scene));
  EXPECT_EQ(host->presented(), after_tween) << "still again";
}

// A tenth of a second of silence as 16-bit mono WAV.
void write_wav(const std::filesystem::path& file) {
  const std::uint32_t rate = 22050, samples = rate / 10, bytes = samples * 2;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(bytes);
  out << std::string(bytes, '\0');
}

TEST(SdlAudioTest, OverlappingPlaysMissingClipsAndStopAll) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const auto root =
      std::filesystem::temp_directory_path() / ("sdl_audio_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "sounds");
  write_wav(root / "sounds" / "click.wav");
  {
    auto audio = make_sdl_audio(root.string());
    audio->play("missing");  // logged once, plays nothing
    audio->play("missing");
    for (int i = 0; i < 40; ++i) audio->play("click", 3);  // more than the first 32 channels
    EXPECT_EQ(Mix_Playing(-1), 40);
    audio->stop_all();
    EXPECT_EQ(Mix_Playing(-1), 0);
  }
  // The game's own clips: a voice decoded and played on a channel, a music loop streamed.
  const std::string sounds = std::string(TAMBOLA_ASSETS_DIR) + "/sounds";
  if (!std::filesystem::exists(sounds + "/b1.ogg") ||
      !std::filesystem::exists(sounds + "/bg.ogg")) {
    std::filesystem::remove_all(root);
    GTEST_SKIP() << "no sounds made in " << sounds;
  }
  std::filesystem::copy_file(sounds + "/b1.ogg", root / "sounds" / "b1.ogg");
  std::filesystem::copy_file(sounds + "/bg.ogg", root / "sounds" / "bg.ogg");
  {
    auto audio = make_sdl_audio(root.string());
    audio->play("b1");
    audio->play("b1");
    audio->play("bg", 9999);
    EXPECT_EQ(Mix_Playing(-1), 2);
    EXPECT_TRUE(Mix_PlayingMusic());
    audio->stop_all();
    EXPECT_EQ(Mix_Playing(-1), 0);
    EXPECT_FALSE(Mix_PlayingMusic());
    audio->play("bg", 9999);  // replayed after a stop
    EXPECT_TRUE(Mix_PlayingMusic());
  }
  // Decoded ahead (the page): loaded clips are read a few at a time, so they play once their
  // files are gone; without `ahead` nothing is read before the first play.
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "ahead" : "on first play");
    std::filesystem::copy_file(sounds + "/b1.ogg", root / "sounds" / "b1.ogg",
                               std::filesystem::copy_options::overwrite_existing);
    write_wav(root / "sounds" / "click.wav");
    auto audio = make_sdl_audio(root.string(), ahead);
    audio->load("b1");
    audio->load("click");
    audio->load("missing");
    EXPECT_EQ(audio->prepare_some(0), ahead) << "one at least, then left for the next call";
    EXPECT_FALSE(audio->prepare_some(1000));
    std::filesystem::remove(root / "sounds" / "b1.ogg");
    std::filesystem::remove(root / "sounds" / "click.wav");
    audio->play("b1");
    audio->play("click");
    EXPECT_EQ(Mix_Playing(-1), ahead ? 2 : 0);
    audio->stop_all();
  }
  // A clip whose file comes later (the page's second package) is skipped until it is there, then
  // plays; one named to load() is made ready ahead once the files are said to have arrived.
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "ahead" : "on first play");
    auto audio = make_sdl_audio(root.string(), ahead);
    audio->load("late");
    EXPECT_FALSE(audio->prepare_some(1000));
    audio->play("late");
    EXPECT_EQ(Mix_Playing(-1), 0);
    write_wav(root / "sounds" / "late.wav");
    audio->files_arrived();
    EXPECT_FALSE(audio->prepare_some(1000));
    if (ahead) std::filesystem::remove(root / "sounds" / "late.wav");
    audio->play("late");
    EXPECT_EQ(Mix_Playing(-1), 1);
    audio->stop_all();
    std::filesystem::remove(root / "sounds" / "late.wav");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tambola
