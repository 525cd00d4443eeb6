// The options, output names, batch lists and message addresses of
// tolvane-capture, without the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "cli/BatchList.h"
#include "host/CommandLine.h"

namespace tolvane::cli {
namespace {

struct UsageCase {
  std::vector<std::string> args;
  std::string error_part;  // part of the one-line error; never empty
};

// A table: one row for every option's bad values.
TEST(CommandLine, EveryBadValueIsRefusedWithOneLineNamingIt) {
  const UsageCase cases[] = {
      {{}, "expected URL and FILE"},
      {{"http://a"}, "expected URL and FILE"},
      {{"http://a", "b.jpg", "c"}, "too many arguments"},
      {{"--frobnicate", "u", "f.jpg"}, "unknown option --frobnicate"},
      {{"-x", "u", "f.jpg"}, "unknown option -x"},
      {{"--batch", "list", "u", "f.jpg"}, "--batch takes no URL"},
      {{"--batch"}, "--batch needs a value"},
      {{"--batch="}, "--batch needs a list file"},
      {{"--quality", "0", "u", "f.jpg"}, "--quality: '0'"},
      {{"--quality", "101", "u", "f.jpg"}, "--quality: '101'"},
      {{"--quality", "8x", "u", "f.jpg"}, "--quality: '8x'"},
      {{"--quality="}, "--quality: ''"},
      {{"--quality"}, "--quality needs a value"},
      {{"--timeout", "0", "u", "f.jpg"}, "--timeout: '0'"},
      {{"--timeout", "86401", "u", "f.jpg"}, "--timeout"},
      {{"--width", "-5", "u", "f.jpg"}, "--width: '-5'"},
      {{"--width", "0", "u", "f.jpg"}, "--width: '0'"},
      {{"--width", "40000", "u", "f.jpg"}, "from 1 to 32767"},
      {{"--height", "0", "u", "f.jpg"}, "--height: '0'"},
      {{"--height", "1e3", "u", "f.jpg"}, "--height: '1e3'"},
      {{"--margin", "-1", "u", "f.jpg"}, "--margin: '-1'"},
      {{"--margin", "10001", "u", "f.jpg"}, "--margin"},
      {{"--window=maybe", "u", "f.jpg"}, "--window takes no value"},
      {{"--window", "--width", "800", "u", "f.jpg"}, "--window measures in the window's own view"},
      {{"--window", "--margin", "0", "u", "f.jpg"}, "takes no --width, --height or --margin"},
      {{"--window", "--selector", "#a", "u", "f.jpg"}, "--window takes the whole page"},
      {{"--format", "gif", "u", "-"}, "--format: 'gif' (jpeg|png)"},
      {{"--format", "png", "u", "f.jpg"}, "--format is for FILE '-'"},
      {{"--allow-http-errors=2", "u", "f.jpg"}, "--allow-http-errors takes no value"},
      {{"--user-agent", "", "u", "f.jpg"}, "--user-agent needs a value"},
      {{"--user-agent", "a\nb", "u", "f.jpg"}, "--user-agent takes one line"},
      {{"--header", "NoColon", "u", "f.jpg"}, "'Name: value'"},
      {{"--header", ": v", "u", "f.jpg"}, "a header name is"},
      {{"--header", "Bad Name: v", "u", "f.jpg"}, "a header name is"},
      {{"--header", "X-A: a\rb", "u", "f.jpg"}, "no control characters"},
      {{"--color-scheme", "blue", "u", "f.jpg"}, "--color-scheme: 'blue' (light|dark)"},
      {{"--media", "tv", "u", "f.jpg"}, "--media: 'tv' (screen|print)"},
      {{"--scale", "0", "u", "f.jpg"}, "--scale: '0'"},
      {{"--scale", "5", "u", "f.jpg"}, "from 1 to 4"},
      {{"--scale", "1.5", "u", "f.jpg"}, "--scale: '1.5'"},
      {{"--javascript", "", "u", "f.jpg"}, "--javascript needs a value"},
      {{"--wait-for", "", "u", "f.jpg"}, "--wait-for needs a value"},
      {{"--delay", "-1", "u", "f.jpg"}, "--delay: '-1'"},
      {{"--delay", "600001", "u", "f.jpg"}, "from 0 to 600000"},
      {{"--remove", "", "u", "f.jpg"}, "--remove needs a value"},
      {{"--hide", "", "u", "f.jpg"}, "--hide needs a value"},
      {{"--selector", "", "u", "f.jpg"}, "--selector needs a value"},
      {{"--memory-limit", "255", "u", "f.jpg"}, "--memory-limit: '255' (a whole number from 256"},
      {{"--memory-limit", "lots", "u", "f.jpg"}, "--memory-limit"},
      {{"u", "page.gif"}, "'page.gif' does not end in a known extension: .jpg, .jpeg, .jpe, .jfif"},
      {{"u", "page"}, "or .png"},
      {{"u", "dir.jpg/page"}, "does not end in a known extension"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseCommandLine(c.args);
    ASSERT_FALSE(parsed.ok()) << testing::PrintToString(c.args);
    const std::string error = parsed.error().Describe();
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(parsed.error().kind, ErrorKind::kInvalidArgument);
  }
}

// Every option once, checked against the Options it gives: long because the
// option table is.
TEST(CommandLine, DefaultsAndEveryOption) {
  auto defaults = ParseCommandLine({"http://x/", "out.jpg"});
  ASSERT_TRUE(defaults.ok()) << defaults.error().Describe();
  EXPECT_EQ(defaults.value().quality, 85);
  EXPECT_EQ(defaults.value().timeout_seconds, 60);
  EXPECT_FALSE(defaults.value().width.has_value());
  EXPECT_FALSE(defaults.value().window);
  EXPECT_EQ(defaults.value().page.scale, 1);
  ASSERT_EQ(defaults.value().pages.size(), 1u);
  EXPECT_EQ(defaults.value().pages[0].url, "http://x/");
  EXPECT_EQ(defaults.value().pages[0].file, "out.jpg");

  auto all = ParseCommandLine({"--quality",
                               "50",
                               "--timeout=7",
                               "--width",
                               "800",
                               "--height=600",
                               "--margin",
                               "12",
                               "--allow-http-errors",
                               "--user-agent",
                               "Agent/1",
                               "--header",
                               "X-One: 1",
                               "--header=X-Two:  two words  ",
                               "--color-scheme",
                               "dark",
                               "--media",
                               "print",
                               "--scale",
                               "2",
                               "--javascript",
                               "document.title = 'a'",
                               "--wait-for",
                               "window.ready",
                               "--delay",
                               "250",
                               "--remove",
                               ".ad",
                               "--remove",
                               "#banner",
                               "--hide",
                               "nav",
                               "--selector",
                               "main",
                               "--memory-limit",
                               "2048",
                               "http://x/",
                               "out.png"});
  ASSERT_TRUE(all.ok()) << all.error().Describe();
  const Options& o = all.value();
  EXPECT_EQ(o.quality, 50);
  EXPECT_EQ(o.timeout_seconds, 7);
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_EQ(o.margin, 12);
  EXPECT_TRUE(o.allow_http_errors);
  EXPECT_EQ(o.page.user_agent, "Agent/1");
  using Header = std::pair<std::string, std::string>;
  EXPECT_EQ(o.page.headers, (std::vector<Header>{{"X-One", "1"}, {"X-Two", "two words"}}));
  EXPECT_EQ(o.page.color_scheme, "dark");
  EXPECT_EQ(o.page.media, "print");
  EXPECT_EQ(o.page.scale, 2);
  EXPECT_EQ(o.page.javascript, "document.title = 'a'");
  EXPECT_EQ(o.page.wait_for, "window.ready");
  EXPECT_EQ(o.page.delay_ms, 250);
  EXPECT_EQ(o.page.remove, (std::vector<std::string>{".ad", "#banner"}));
  EXPECT_EQ(o.page.hide, (std::vector<std::string>{"nav"}));
  EXPECT_EQ(o.page.selector, "main");
  EXPECT_EQ(o.memory_limit_mb, 2048);

  // After "--" a name that starts with a dash is a file; "-" alone is
  // standard output, in the format --format names.
  auto dashed = ParseCommandLine({"--", "http://x/", "-odd.jpg"});
  ASSERT_TRUE(dashed.ok()) << dashed.error().Describe();
  EXPECT_EQ(dashed.value().pages[0].file, "-odd.jpg");
  auto piped = ParseCommandLine({"--format", "png", "http://x/", "-"});
  ASSERT_TRUE(piped.ok()) << piped.error().Describe();
  EXPECT_EQ(FormatForJob(piped.value(), "-").value(), OutputFormat::kPng);
  EXPECT_EQ(FormatForJob(defaults.value(), "-").value(), OutputFormat::kJpeg);

  auto window = ParseCommandLine({"--window", "http://x/", "w.jpg"});
  ASSERT_TRUE(window.ok());
  EXPECT_TRUE(window.value().window);

  auto batch = ParseCommandLine({"--batch", "-"});
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(batch.value().batch, "-");
  EXPECT_TRUE(batch.value().pages.empty());
  auto help = ParseCommandLine({"--help"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help.value().help);
}

TEST(CommandLine, PairsGiveTheSameOptionsAsTheCommandLine) {
  auto from_pairs = OptionsFromPairs({{"width", "640"},
                                      {"header", "X-A: 1"},
                                      {"header", "X-B: 2"},
                                      {"allow-http-errors", "1"},
                                      {"scale", "3"},
                                      {"hide", ".x"}});
  ASSERT_TRUE(from_pairs.ok()) << from_pairs.error().Describe();
  auto from_args =
      ParseCommandLine({"--width", "640", "--header", "X-A: 1", "--header", "X-B: 2",
                        "--allow-http-errors", "--scale", "3", "--hide", ".x", "u", "f.jpg"});
  ASSERT_TRUE(from_args.ok());
  EXPECT_EQ(from_pairs.value().width, from_args.value().width);
  EXPECT_EQ(from_pairs.value().page.headers, from_args.value().page.headers);
  EXPECT_EQ(from_pairs.value().allow_http_errors, from_args.value().allow_http_errors);
  EXPECT_EQ(from_pairs.value().page.scale, from_args.value().page.scale);
  EXPECT_EQ(from_pairs.value().page.hide, from_args.value().page.hide);

  // The same checks: a bad value, an unknown name, options that exclude each other.
  EXPECT_NE(OptionsFromPairs({{"scale", "9"}}).error().Describe().find("--scale"),
            std::string::npos);
  EXPECT_NE(OptionsFromPairs({{"batch", "x"}}).error().Describe().find("unknown option --batch"),
            std::string::npos);
  EXPECT_FALSE(OptionsFromPairs({{"window", ""}, {"width", "5"}}).ok());
  EXPECT_FALSE(OptionsFromPairs({{"allow-http-errors", "perhaps"}}).ok());
  EXPECT_FALSE(OptionsFromPairs({{"allow-http-errors", "no"}}).value().allow_http_errors);
}

// The option names ("quality") that `text` writes as --name, in Markdown
// (--name) or in a manual page (\-\-name).
std::set<std::string> OptionNamesIn(const std::string& text) {
  static const std::regex kOption(R"((?:--|\\-\\-)([a-z](?:[a-z]|\\?-)*[a-z]))");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
    std::string name = (*it)[1];
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    names.insert(name);
  }
  return names;
}

// The lines of the source file `path` that `keep` takes, joined.
std::string SourceLines(const std::string& path,
                        const std::function<bool(const std::string&)>& keep) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + path);
  EXPECT_TRUE(in) << path;
  std::string line, kept;
  while (std::getline(in, line)) {
    if (keep(line)) kept += line + "\n";
  }
  return kept;
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

// The option table is the list; --help is written from it, and every copy
// kept beside it names exactly its options: the README's table, the manual
// page's list and the bash completion.
TEST(CommandLine, EveryCopyOfTheOptionListNamesTheTablesOptions) {
  std::set<std::string> all, with_value;
  for (const OptionName& option : CommandLineOptions()) {
    all.insert(option.name);
    if (option.takes_value) with_value.insert(option.name);
    // Each is one the command line takes.
    const Result<Options> parsed = ParseCommandLine(
        {"--" + option.name + (option.takes_value ? "=1" : ""), "http://u/", "f.jpg"});
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().Describe().find("unknown option"), std::string::npos)
          << parsed.error().Describe();
    }
  }
  ASSERT_EQ(all.size(), CommandLineOptions().size());  // no name twice

  const std::string help = UsageText();
  for (const std::string& name : all) {
    EXPECT_NE(help.find("  --" + name + " "), std::string::npos) << "--help lacks --" << name;
  }
  EXPECT_EQ(OptionNamesIn(SourceLines("README.md",
                                      [](const std::string& l) { return StartsWith(l, "| `--"); })),
            all)
      << "the README's option table";
  bool in_list = false;
  EXPECT_EQ(OptionNamesIn(SourceLines("cli/tolvane-capture.1",
                                      [&in_list](const std::string& l) {
                                        // The line after each .TP names the option.
                                        const bool named = in_list;
                                        in_list = l == ".TP";
                                        return named;
                                      })),
            all)
      << "the manual page's options";
  // The completion offers every option after a dash, and completes nothing
  // of its own (or a value of its own) after an option that takes a value.
  bool in_words = false;
  EXPECT_EQ(OptionNamesIn(SourceLines("cli/tolvane-capture.bash",
                                      [&in_words](const std::string& l) {
                                        if (l.find("compgen -W \"--") != std::string::npos)
                                          in_words = true;
                                        const bool kept = in_words;
                                        if (l.find("-- \"$cur\"") != std::string::npos)
                                          in_words = false;
                                        return kept;
                                      })),
            all)
      << "the completion's words";
  EXPECT_EQ(OptionNamesIn(SourceLines("cli/tolvane-capture.bash",
                                      [](const std::string& l) {
                                        return StartsWith(l, "    --") &&
                                               l.find("compgen -W \"--") == std::string::npos;
                                      })),
            with_value)
      << "the options whose value the completion knows";
  // The documented default quality is the one the options start with.
  const std::string quality = "(default " + std::to_string(Options().quality) + ")";
  EXPECT_NE(help.find("JPEG quality, 1 to 100 " + quality), std::string::npos);
  EXPECT_NE(
      SourceLines("README.md", [](const std::string& l) { return StartsWith(l, "| `--quality"); })
          .find(quality),
      std::string::npos);
  EXPECT_NE(
      SourceLines("cli/tolvane-capture.1",
                  [](const std::string& l) { return StartsWith(l, "JPEG quality, 1 to 100"); })
          .find(quality),
      std::string::npos);
}

TEST(CommandLine, FormatByExtension) {
  const std::pair<const char*, OutputFormat> known[] = {
      {"a.jpg", OutputFormat::kJpeg},         {"a.JPG", OutputFormat::kJpeg},
      {"a.jpeg", OutputFormat::kJpeg},        {"b/c.Jpeg", OutputFormat::kJpeg},
      {"a.jpe", OutputFormat::kJpeg},         {"a.jfif", OutputFormat::kJpeg},
      {"a.png", OutputFormat::kPng},          {"x.y/a.PNG", OutputFormat::kPng},
      {"with space.png", OutputFormat::kPng},
  };
  for (const auto& [name, format] : known) {
    auto found = FormatForFile(name);
    ASSERT_TRUE(found.ok()) << name;
    EXPECT_EQ(found.value(), format) << name;
  }
  for (const char* name : {"a", "a.gif", "a.jpg.txt", "a.jp", ".jpg/x", "a.png ", "a.jpgx"}) {
    EXPECT_FALSE(FormatForFile(name).ok()) << name;
  }
}

struct ListCase {
  std::string name;
  std::string bytes;
  // Each job as "URL|FILE" or "!line N: error part".
  std::vector<std::string> jobs;
};

std::string Describe(const Job& job) {
  return !job.error ? job.url + "|" + job.file
                    : "!" + std::to_string(job.line) + ": " + job.error->Describe();
}

std::vector<std::string> Describe(BatchLines& lines) {
  std::vector<std::string> out;
  while (auto job = lines.Next()) out.push_back(Describe(*job));
  return out;
}

TEST(BatchList, LinesOfEveryKind) {
  const std::string long_line = "http://a/" + std::string(kMaxLineBytes, 'x') + " f.jpg";
  const ListCase cases[] = {
      {"comments, blanks, spaces in names, CRLF",
       "# pages\nhttp://a/ /tmp/a.jpg\n\n   http://b/\t/tmp/with space/b.png   \r\n"
       "  # indented\nfile:///x.html x.jpg",
       {"http://a/|/tmp/a.jpg", "http://b/|/tmp/with space/b.png", "file:///x.html|x.jpg"}},
      {"no file name",
       "http://lonely/\nhttp://a/ a.jpg\n",
       {"!1: line 1 has no file name", "http://a/|a.jpg"}},
      {"byte-order mark", "\xEF\xBB\xBFhttp://a/ a.jpg\n", {"http://a/|a.jpg"}},
      {"a mark later is part of the line",
       "http://a/ a.jpg\n\xEF\xBB\xBFhttp://b/ b.jpg\n",
       {"http://a/|a.jpg", "\xEF\xBB\xBFhttp://b/|b.jpg"}},
      {"NUL byte",
       std::string("http://a/ victim.txt") + '\0' + ".jpg\nhttp://b/ b.jpg\n",
       {"!1: line 1 has a NUL byte", "http://b/|b.jpg"}},
      {"invalid UTF-8",
       "http://a/ \xff\xfe.jpg\nhttp://b/ \xED\x95\x9C.jpg\n",
       {"!1: line 1 is not valid UTF-8", "http://b/|\xED\x95\x9C.jpg"}},
      {"overlong line, then the next",
       long_line + "\nhttp://b/ b.jpg\n",
       {"!1: line 1 is longer than 65536 bytes", "http://b/|b.jpg"}},
      {"overlong last line without a newline",
       "http://b/ b.jpg\n" + long_line,
       {"http://b/|b.jpg", "!2: line 2 is longer than 65536 bytes"}},
      {"empty list", "", {}},
      {"only a mark", "\xEF\xBB\xBF", {}},
  };
  for (const auto& c : cases) {
    // Whole, and fed a byte at a time, as a slow pipe gives it.
    BatchLines whole;
    whole.Feed(c.bytes.data(), c.bytes.size());
    whole.End();
    EXPECT_EQ(Describe(whole), c.jobs) << c.name;

    BatchLines trickle;
    std::vector<std::string> got;
    for (const char byte : c.bytes) {
      trickle.Feed(&byte, 1);
      for (auto& j : Describe(trickle)) got.push_back(j);
    }
    trickle.End();
    for (auto& j : Describe(trickle)) got.push_back(j);
    EXPECT_EQ(got, c.jobs) << c.name << " (a byte at a time)";

    // Handed over to a new splitter after every byte, as a run started again
    // in the same process goes on from where the one before stood; a job's
    // line split again from its text alone is the same job.
    auto handed = std::make_unique<BatchLines>();
    got.clear();
    auto take = [&] {
      while (auto job = handed->Next()) {
        got.push_back(Describe(*job));
        if (job->error) continue;
        BatchLines again;
        const auto same = again.Line(job->line, handed->last_text());
        ASSERT_TRUE(same.has_value()) << c.name;
        EXPECT_EQ(Describe(*same) + " " + std::to_string(same->line),
                  Describe(*job) + " " + std::to_string(job->line))
            << c.name;
      }
    };
    for (const char byte : c.bytes) {
      handed->Feed(&byte, 1);
      take();
      auto next = std::make_unique<BatchLines>();
      next->Continue(handed->position());
      handed = std::move(next);
    }
    handed->End();
    take();
    EXPECT_EQ(got, c.jobs) << c.name << " (handed over after every byte)";
  }
}

TEST(BatchList, AJobIsGivenAsSoonAsItsLineEnds) {
  BatchLines lines;
  lines.Feed("http://a/ a.jpg", 15);
  EXPECT_FALSE(lines.Next().has_value());  // the line may go on
  lines.Feed("\nhttp://b/", 10);
  auto first = lines.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->file, "a.jpg");
  EXPECT_EQ(first->line, 1);
  EXPECT_FALSE(lines.Next().has_value());
}

TEST(BatchList, FoldersAndDevicesAreRefusedFilesAndPipesRead) {
  for (const char* path : {"/tmp", "/dev/zero", "/nonexistent/list"}) {
    auto list = BatchList::Open(path);
    ASSERT_FALSE(list.ok()) << path;
    EXPECT_NE(list.error().Describe().find(path), std::string::npos) << list.error().Describe();
  }
  {
    // The one device that is a list: an empty one.
    auto empty = BatchList::Open("/dev/null");
    ASSERT_TRUE(empty.ok()) << empty.error().Describe();
    EXPECT_FALSE(empty.value().Next([](int) { return true; }).has_value());
    EXPECT_FALSE(empty.value().error().has_value());
  }
  char name[] = "/tmp/tolvane-list-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    out << "http://a/ a.jpg\n# c\nhttp://b/\nhttp://c/ c.png";
  }
  auto list = BatchList::Open(name);
  ASSERT_TRUE(list.ok()) << list.error().Describe();
  EXPECT_EQ(list.value().CountAhead(), 3u);
  std::vector<std::string> files;
  while (auto job = list.value().Next(nullptr)) files.push_back(job->file);
  EXPECT_EQ(files, (std::vector<std::string>{"a.jpg", "", "c.png"}));
  EXPECT_FALSE(list.value().error().has_value());
  std::filesystem::remove(name);
}

}  // namespace
}  // namespace tolvane::cli
