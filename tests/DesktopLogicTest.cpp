// The logic behind the desktop behaviour, without a display: the name the
// save dialog offers, and what the command line asks for.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/StartAddress.h"
#include "app/SuggestedName.h"

namespace tolvane {
namespace {

TEST(NameFromAddressTest, IsTheHostAndTheLastSegmentWithTheJpgRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.org/docs/page.html", "example.org-page.html.jpg"},
      {"https://example.org/docs/", "example.org-docs.jpg"},
      {"https://example.org/", "example.org.jpg"},
      {"https://example.org", "example.org.jpg"},
      {"http://127.0.0.1:8080/a/b.php?x=1#top", "127.0.0.1-b.php.jpg"},
      {"example.org/news", "example.org-news.jpg"},  // typed without a scheme
      {"  https://example.org/x  ", "example.org-x.jpg"},
      {"https://example.org/photo.JPG", "example.org-photo.JPG"},  // already ends in .jpg
      {"https://example.org/%ED%95%9C%EA%B8%80", "example.org-한글.jpg"},
      {"https://example.org/a%2Fb", "example.org-a_b.jpg"},  // no folder in the name
      {"https://example.org/%0A", "example.org-_.jpg"},
      {"https://example.org/%FF", "example.org-%FF.jpg"},  // not UTF-8: kept escaped
      {"file:///home/user/sample.html", "sample.html.jpg"},
      {"/home/user/sample.html", "sample.html.jpg"},
      {"file:///home/user/.hidden", "hidden.jpg"},
      {"about:blank", "blank.jpg"},
      {"", "tolvane.jpg"},
      {"file:///", "tolvane.jpg"},
      {"https://example.org/..", "example.org.jpg"},
  };
  for (const auto& [address, name] : cases) {
    EXPECT_EQ(NameFromAddress(address), name) << "address: " << address;
  }
}

class FreeNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = g_dir_make_tmp("tolvane-free-name-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Make(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

  std::filesystem::path dir_;
};

TEST_F(FreeNameTest, NumbersTheNameUntilNoFileHasIt) {
  EXPECT_EQ(FreeNameIn(dir_, "page.jpg"), "page.jpg");
  Make("page.jpg");
  EXPECT_EQ(FreeNameIn(dir_, "page.jpg"), "page (2).jpg");
  Make("page (2).jpg");
  Make("page (4).jpg");
  EXPECT_EQ(FreeNameIn(dir_, "page.jpg"), "page (3).jpg");
  // The ending keeps its letter case; other names are not in the way.
  Make("shot.JPG");
  EXPECT_EQ(FreeNameIn(dir_, "shot.JPG"), "shot (2).JPG");
  EXPECT_EQ(FreeNameIn(dir_, "other.jpg"), "other.jpg");
  // A folder or a dangling link of that name takes it too.
  std::filesystem::create_directory(dir_ / "taken.jpg");
  EXPECT_EQ(FreeNameIn(dir_, "taken.jpg"), "taken (2).jpg");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "link.jpg");
  EXPECT_EQ(FreeNameIn(dir_, "link.jpg"), "link (2).jpg");
  // A PNG name is numbered before its ending too, apart from the JPEG's.
  EXPECT_EQ(FreeNameIn(dir_, "page.png"), "page.png");
  Make("page.png");
  EXPECT_EQ(FreeNameIn(dir_, "page.png"), "page (2).png");
  EXPECT_EQ(FreeNameIn(dir_, "notes"), "notes");
  Make("notes");
  EXPECT_EQ(FreeNameIn(dir_, "notes"), "notes (2)");
}

TEST(StartAddressTest, TakesOneAddressAndRefusesTheRest) {
  char* dir = g_dir_make_tmp("tolvane-start-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::filesystem::path cwd = dir;
  g_free(dir);
  std::ofstream(cwd / "page one.html") << "<p>x</p>";
  const std::string file_uri = "file://" + (cwd / "page%20one.html").string();

  struct Case {
    std::vector<std::string> arguments;
    std::string address;  // expected, when `error` is empty
    std::string error;    // the message's first line
  };
  const Case cases[] = {
      {{}, "file:///sample.html", ""},
      {{"https://example.org/a"}, "https://example.org/a", ""},
      {{"example.org"}, "example.org", ""},  // no such file: a web address
      {{"page one.html"}, file_uri, ""},     // a file in the current folder
      {{"./page one.html"}, file_uri, ""},
      {{(cwd / "page one.html").string()}, file_uri, ""},
      {{"a", "b"}, "", "tolvane: one address at most"},
      {{"--version"}, "", "tolvane: unknown option '--version'"},
      {{"-"}, "", "tolvane: unknown option '-'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    const auto result = StartAddress(c.arguments, "file:///sample.html", cwd.string());
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result.value(), c.address);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, ErrorKind::kInvalidArgument);
      EXPECT_EQ(result.error().message, c.error + "\nusage: tolvane [URL]");
    }
  }
  std::filesystem::remove_all(cwd);
}

}  // namespace
}  // namespace tolvane
