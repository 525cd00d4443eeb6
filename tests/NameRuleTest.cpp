#include <gtest/gtest.h>

#include <string>

#include "app/NameRule.h"

namespace tolvane {
namespace {

struct NameCase {
  std::string given;
  std::string expected;
};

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
    EXPECT_EQ(ApplyJpgNameRule(c.given), c.expected) << "name: \"" << c.given << "\"";
  }
}

TEST(NameRuleTest, ResultAlwaysSatisfiesTheRuleSoApplyingTwiceChangesNothing) {
  const std::string names[] = {"/shots/page", "/shots/page.jpeg", "/tmp/사진", "a", "x.JPG "};
  for (const std::string& name : names) {
    const std::string once = ApplyJpgNameRule(name);
    EXPECT_EQ(ApplyJpgNameRule(once), once) << "name: \"" << name << "\"";
  }
}

}  // namespace
}  // namespace tolvane
