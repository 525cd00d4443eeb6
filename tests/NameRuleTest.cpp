/*
 * Checks, with tables of names and expected results, the functions that turn the name given for a
 * picture into the name it is saved under. ApplyJpgNameRule knows the one ending,
 * ApplySaveNameRule accepts PNG names as well, FormatOfName reads the picture's format from a
 * finished name, and WithEndingOf swaps one known ending for the other. The functions take and
 * return plain strings, so the tests touch no files, share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/NameRule.h"

namespace tolvane {
namespace {

struct NameCase {
  std::string given;
  std::string expected;
};

// Only the very end of the name counts: "/shots/page.jpg.png" gains a second ".jpg", and the
// trailing space in "x.JPG " hides its ending. A kept ending also keeps its letter case.
TEST(NameRuleTest, KeepsNamesEndingInJpgAndAppendsToAllOthers) {
  const NameCase cases[] = {
      {"/shots/page", "/shots/page.jpg"},
      {"/shots/page.jpg", "/shots/page.jpg"},
      {"/shots/page.JPG", "/shots/page.JPG"},
      {"/shots/page.Jpg", "/shots/page.Jpg"},
      {"/shots/page.jpeg", "/shots/page.jpeg.jpg"},
      {"/shots/page.jpg.png", "/shots/page.jpg.png.jpg"},
      {"/shots/page.jpgx", "/shots/page.jpgx.jpg"},
      {"/shots/pagejpg", "/shots/pagejpg.jpg"},
      {"/tmp/사진", "/tmp/사진.jpg"},
      {"/tmp/사진.JpG", "/tmp/사진.JpG"},
      {"/tmp/사진.jp", "/tmp/사진.jp.jpg"},
      // Only ASCII letters are folded: full-width letters are not ".jpg".
      {"/tmp/page.ＪＰＧ", "/tmp/page.ＪＰＧ.jpg"},
      {"/home/me/my shots/front page", "/home/me/my shots/front page.jpg"},
      {"/home/me/my shots/front page.jpg", "/home/me/my shots/front page.jpg"},
      {"x.JPG ", "x.JPG .jpg"},
      {"a", "a.jpg"},
      {"", ".jpg"},
      {"jpg", "jpg.jpg"},
      {".jpg", ".jpg"},
      {".JPG", ".JPG"},
      {"C:\\shots\\page", "C:\\shots\\page.jpg"},
  };
  for (const NameCase& c : cases) {
    // A mismatch does not end the loop, so the name is printed to tell the rows apart, in quotes
    // so that a trailing space shows.
    EXPECT_EQ(ApplyJpgNameRule(c.given), c.expected) << "name: \"" << c.given << "\"";
  }
}

TEST(NameRuleTest, ResultAlwaysSatisfiesTheRuleSoApplyingTwiceChangesNothing) {
  // None of these names ends in ".jpg", so the first call changes each one and the second has a
  // real result to leave alone.
  const std::string names[] = {"/shots/page", "/shots/page.jpeg", "/tmp/사진", "a", "x.JPG "};
  for (const std::string& name : names) {
    const std::string once = ApplyJpgNameRule(name);
    EXPECT_EQ(ApplyJpgNameRule(once), once) << "name: \"" << name << "\"";
  }
}

// The dialog's rule: ".png" (in any letter case) is kept and saved as PNG;
// every other name has the ".jpg" rule, ".jpg" added to a name with neither.
TEST(NameRuleTest, TheSaveDialogKeepsPngNamesAndGivesAllOthersTheJpgRule) {
  const struct {
    std::string given;
    std::string saved_as;
    PictureFormat kind;
  } cases[] = {
      {"/shots/page.png", "/shots/page.png", PictureFormat::kPng},
      {"/shots/page.PNG", "/shots/page.PNG", PictureFormat::kPng},
      {"/shots/page.jpg.png", "/shots/page.jpg.png", PictureFormat::kPng},
      {"/shots/page", "/shots/page.jpg", PictureFormat::kJpeg},
      {"/shots/page.JPG", "/shots/page.JPG", PictureFormat::kJpeg},
      {"/shots/page.png.jpg", "/shots/page.png.jpg", PictureFormat::kJpeg},
      {"/shots/page.pngx", "/shots/page.pngx.jpg", PictureFormat::kJpeg},
      {"/shots/page.gif", "/shots/page.gif.jpg", PictureFormat::kJpeg},
      {"/tmp/page.ＰＮＧ", "/tmp/page.ＰＮＧ.jpg", PictureFormat::kJpeg},
      {"png", "png.jpg", PictureFormat::kJpeg},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplySaveNameRule(c.given), c.saved_as) << "name: \"" << c.given << "\"";
    // The format is read from the name after the rule, not from the given one: "/shots/page.gif"
    // becomes "/shots/page.gif.jpg" and so counts as JPEG.
    EXPECT_EQ(FormatOfName(ApplySaveNameRule(c.given)), c.kind) << "name: \"" << c.given << "\"";
  }
}

// The filter the user picks changes a name's ending, never a name of
// another ending.
TEST(NameRuleTest, TheEndingFollowsTheKindOfPicture) {
  EXPECT_EQ(WithEndingOf("host-page.jpg", PictureFormat::kPng), "host-page.png");
  // The old ending is matched in upper case too, while the new one is written in lower case.
  EXPECT_EQ(WithEndingOf("host-page.JPG", PictureFormat::kPng), "host-page.png");
  EXPECT_EQ(WithEndingOf("host-page.png", PictureFormat::kJpeg), "host-page.jpg");
  EXPECT_EQ(WithEndingOf("host-page.png", PictureFormat::kPng), "host-page.png");
  EXPECT_EQ(WithEndingOf("사진.jpg", PictureFormat::kPng), "사진.png");
  // A name with neither ending comes back as it is. Unlike ApplySaveNameRule, which turns
  // "/shots/page" into "/shots/page.jpg", this function adds nothing to a bare "page".
  EXPECT_EQ(WithEndingOf("notes.txt", PictureFormat::kPng), "notes.txt");
  EXPECT_EQ(WithEndingOf("page", PictureFormat::kJpeg), "page");
}

}  // namespace
}  // namespace tolvane
