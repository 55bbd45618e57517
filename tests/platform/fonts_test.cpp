#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "rules/names.hpp"

namespace tambola {
namespace {

// Every character a name may keep is drawn by one of the game's faces: nothing shown is a box.
TEST(Fonts, TheGameFacesDrawEveryCharacterANameMayKeep) {
  ASSERT_EQ(TTF_Init(), 0);
  const FontFiles files;
  std::vector<TTF_Font*> faces;
  std::vector<std::string> paths = {files.regular, files.bold};
  for (const auto& f : files.fallbacks) paths.push_back(f.file);
  for (const std::string& p : paths) {
    TTF_Font* f = TTF_OpenFont((std::string(TAMBOLA_ASSETS_DIR) + "/" + p).c_str(), 20);
    ASSERT_NE(f, nullptr) << p << ": " << TTF_GetError();
    faces.push_back(f);
  }
  std::string missing;
  int kept = 0;
  for (char32_t cp = 0; cp < 0x20000; ++cp) {
    if (!names::drawable(cp)) continue;
    ++kept;
    bool drawn = false;
    for (TTF_Font* f : faces) drawn = drawn || TTF_GlyphIsProvided32(f, cp);
    char hex[16];
    std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(cp));
    if (!drawn && missing.size() < 400) missing += hex;
  }
  EXPECT_EQ(missing, "");
  EXPECT_GT(kept, 1000);
  // What the faces lack is left out of names.
  for (char32_t cp : {U'\U0001F600', U'\u674E'}) EXPECT_FALSE(names::drawable(cp));
  for (TTF_Font* f : faces) TTF_CloseFont(f);
  TTF_Quit();
}

}  // namespace
}  // namespace tambola
