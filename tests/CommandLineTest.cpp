// The options and batch lists of tolvane-capture.
#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace tolvane::cli {
namespace {

struct UsageCase {
  std::vector<std::string> args;
  std::string error_part;  // part of the one-line error
};

TEST(CommandLine, UsageErrorsAreRefusedWithOneLine) {
  const UsageCase cases[] = {
      {{}, "expected URL and FILE"},
      {{"http://a"}, "expected URL and FILE"},
      {{"http://a", "b", "c"}, "too many arguments"},
      {{"--quality", "0", "u", "f"}, "--quality"},
      {{"--quality", "101", "u", "f"}, "--quality"},
      {{"--quality", "8x", "u", "f"}, "--quality"},
      {{"--quality"}, "needs a value"},
      {{"--timeout", "0", "u", "f"}, "--timeout"},
      {{"--width", "-5", "u", "f"}, "--width"},
      {{"--width", "40000", "u", "f"}, "--width"},
      {{"--frobnicate", "u", "f"}, "unknown option --frobnicate"},
      {{"--batch", "list", "u", "f"}, "--batch takes no URL"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, error).has_value()) << testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(CommandLine, OptionsAndOnePage) {
  std::string error;
  auto options = ParseCommandLine(
      {"--quality", "50", "--timeout=7", "--width", "800", "http://x/", "out.jpg"}, error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->quality, 50);
  EXPECT_EQ(options->timeout_seconds, 7);
  EXPECT_EQ(options->width, 800);
  ASSERT_EQ(options->jobs.size(), 1u);
  EXPECT_EQ(options->jobs[0].url, "http://x/");
  EXPECT_EQ(options->jobs[0].file, "out.jpg");

  auto defaults = ParseCommandLine({"http://x/", "out"}, error);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->quality, 85);
  EXPECT_EQ(defaults->timeout_seconds, 60);
  EXPECT_EQ(defaults->width, 0);

  // After "--" a name that starts with a dash is a file.
  auto dashed = ParseCommandLine({"--", "http://x/", "-odd.jpg"}, error);
  ASSERT_TRUE(dashed.has_value()) << error;
  EXPECT_EQ(dashed->jobs[0].file, "-odd.jpg");

  auto batch = ParseCommandLine({"--batch", "-"}, error);
  ASSERT_TRUE(batch.has_value()) << error;
  EXPECT_EQ(batch->batch, "-");
  EXPECT_TRUE(batch->jobs.empty());

  auto help = ParseCommandLine({"--help"}, error);
  ASSERT_TRUE(help.has_value());
  EXPECT_TRUE(help->help);
}

TEST(CommandLine, BatchLines) {
  const auto jobs = ParseBatch(
      "# pages to save\n"
      "http://a/ /tmp/a.jpg\n"
      "\n"
      "   http://b/\t/tmp/with space/b   \r\n"
      "http://lonely/\n"
      "  # indented comment\n"
      "file:///x.html x");
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].url, "http://a/");
  EXPECT_EQ(jobs[0].file, "/tmp/a.jpg");
  EXPECT_EQ(jobs[0].line, 2);
  EXPECT_EQ(jobs[1].url, "http://b/");
  EXPECT_EQ(jobs[1].file, "/tmp/with space/b");
  EXPECT_EQ(jobs[1].line, 4);
  EXPECT_EQ(jobs[2].url, "http://lonely/");
  EXPECT_EQ(jobs[2].file, "");
  EXPECT_EQ(jobs[2].line, 5);
  EXPECT_EQ(jobs[3].file, "x");
  EXPECT_EQ(jobs[3].line, 7);
}

}  // namespace
}  // namespace tolvane::cli
