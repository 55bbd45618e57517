/*
 * Runs the sealed item store on a real temporary folder and then looks at the files it leaves
 * there. Each reopening builds a new store from the same folder, so values can come back just
 * through the box file and the key file beside it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/secure_store.hpp"
#include "shell/harness.hpp"

namespace tambola {
namespace {

using testing::TempDir;

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SodiumStore, ItemsSurviveReopeningSealedUnderAPrivateKey) {
  TempDir dir;
  // The explicit length of 7 keeps the leading zero byte, which would otherwise end the string at
  // once.
  const std::string name(
      "\x00\x05"
      "coins",
      7);
  {
    auto store = make_sodium_store(dir.str());
    EXPECT_FALSE(store->get("v4vc_name"));
    ASSERT_TRUE(store->put("v4vc_name", name));
    ASSERT_TRUE(store->put("v4vc_amount", std::string("\x00\x00\x00\x2a", 4)));
  }
  auto store = make_sodium_store(dir.str());
  EXPECT_EQ(store->get("v4vc_name"), name);
  EXPECT_EQ(store->get("v4vc_amount"), std::string("\x00\x00\x00\x2a", 4));

  const auto box = std::filesystem::path(dir.str()) / "secure.box";
  EXPECT_EQ(contents(box).find("coins"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((std::filesystem::path(dir.str()) / "secure.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SodiumStore, ABoxSealedUnderAnotherKeyIsSetAsideNotOverwritten) {
  TempDir dir;
  make_sodium_store(dir.str())->put("v4vc_amount", "abcd");
  const auto root = std::filesystem::path(dir.str());
  // Without its key the old box cannot be opened again, so the next store has to start empty and
  // move that box aside byte for byte.
  std::filesystem::remove(root / "secure.key");
  const std::string old_box = contents(root / "secure.box");
  auto store = make_sodium_store(dir.str());
  EXPECT_FALSE(store->get("v4vc_amount"));
  EXPECT_EQ(contents(root / "secure.box.unreadable"), old_box);
  EXPECT_TRUE(store->put("v4vc_amount", "efgh"));
  EXPECT_EQ(make_sodium_store(dir.str())->get("v4vc_amount"), "efgh");
}

}  // namespace
}  // namespace tambola
