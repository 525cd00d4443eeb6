// Addresses as messages show them: passwords masked, long ones cut.
#include <gtest/gtest.h>

#include <string>

#include "web_view/AddressText.h"

namespace tolvane {
namespace {

TEST(AddressTextTest, PasswordsAreMaskedAndLongAddressesCut) {
  const std::string tail(1 << 20, 'a');
  const std::string korean(300, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain", "http://example.org/page?q=1", "http://example.org/page?q=1"},
      {"user and password", "https://user:secret@example.org/x", "https://user:***@example.org/x"},
      {"user only", "ftp://user@example.org/", "ftp://user@example.org/"},
      {"an @ in the path is no user part", "http://example.org/a:b@c", "http://example.org/a:b@c"},
      {"an @ in the password", "http://u:p@ss@host/", "http://u:***@host/"},
      {"quoted in a reason, twice", "Cannot load http://a:b@x/ from https://c:d@y/z",
       "Cannot load http://a:***@x/ from https://c:***@y/z"},
      {"200 characters stay whole", "http://h/" + std::string(191, 'p'),
       "http://h/" + std::string(191, 'p')},
      {"a megabyte is cut to 200 characters", "http://u:pw@h/" + tail,
       "http://u:***@h/" + tail.substr(0, 200 - 15) + "…"},
      {"cut by characters, not bytes", "http://h/" + std::string(50, 'k') + "한국어한국어" + korean,
       "http://h/" + std::string(50, 'k') + "한국어한국어" + korean.substr(0, 200 - 65) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddressForMessage(c.text), c.expected);
  }
}

TEST(AddressTextTest, TextThatIsNotUtf8IsCutByBytes) {
  const std::string text = "http://u:pw@h/\xff" + std::string(2000, 'z');
  const std::string shown = AddressForMessage(text);
  EXPECT_EQ(shown.size(), 800u);
  EXPECT_EQ(shown.rfind("http://u:***@h/\xff", 0), 0u);
}

TEST(AddressTextTest, FileAddressesAreTheOnesLoadedAsFiles) {
  // The service refuses these; the view loads them as files of this computer.
  const std::pair<const char*, bool> cases[] = {
      {"file:///etc/passwd", true},
      {"FILE:///etc/passwd", true},
      {" \t/etc/passwd\n", true},
      {"/", true},
      {"file:relative", true},
      {"http://example.org/", false},
      {"example.org/file", false},
      {"javascript:1", false},
      {"   ", false},
      {"", false},
  };
  for (const auto& [typed, file] : cases) {
    EXPECT_EQ(IsFileAddress(typed), file) << "'" << typed << "'";
  }
}

}  // namespace
}  // namespace tolvane
