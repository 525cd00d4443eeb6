// The real program on the test's own X display and session bus, driven with
// xdotool as a user at a desktop would: the keys that save, cancel and exit,
// the address given on the command line, the name the save dialog offers, a
// fluid page and a page too tall for JPEG saved from the dialog, a second
// launch handing its address to the window that is open, --help and
// --version, and usage errors.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowRegion.h"
#include "platform/BmpImage.h"
#include "resources/Resources.h"
#include "tests/support/CaptureHarness.h"
#include "tests/support/XDriver.h"
#include "web_view/Sandbox.h"

// After the program's own headers: Xlib defines macros such as Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = TOLVANE_BINARY_DIR "/bin/tolvane";
// The main window and the message boxes both carry the program's name.
constexpr const char* kMainTitle = "Tolvane";
constexpr const char* kDialogTitle = "다른 이름으로 저장";
constexpr const char* kMessageTitle = "Tolvane";
// The name the dialog offers for the blocks page of the fixture server.
constexpr const char* kBlocksName = "127.0.0.1-blocks.html.jpg";

std::string Id(unsigned long window) { return std::to_string(window); }

// Windows are found by title alone: the display is this test's own, and
// xdotool's search matches any one of several conditions, not all.

class DesktopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program opens its save dialog in the folder it was started in.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    program_.reset();
    clipboard_.reset();
    std::filesystem::current_path(old_cwd_);
  }

  // Starts the program with `arguments` and waits for its window, with the
  // address box taking the keys.
  void Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ = std::make_unique<ChildProcess>(argv);
    ASSERT_TRUE(program_->started());
    const auto window = WaitForWindow(kMainTitle, 30s);
    ASSERT_TRUE(window) << "the window did not appear";
    main_ = *window;
    // The address box has the focus once its address is selected.
    ASSERT_TRUE(WaitFor([] { return !PrimarySelection().empty(); }, 30s))
        << "the address box never took the focus";
    FocusMain();
  }

  // Presses `keys`, then Ctrl+A until the text box with the focus holds text
  // that `match` accepts (its whole text, selected): the keys have been
  // handled, a paste among them included, which lands a moment later.
  void TypeUntilTheBoxHolds(const std::vector<std::string>& keys,
                            const std::function<bool(const std::string&)>& match) {
    ASSERT_TRUE(PressKeys(keys));
    std::string holds;
    const bool held = WaitFor(
        [&] {
          holds = PrimarySelection();
          if (match(holds)) return true;
          PressKeys({"ctrl+a"});  // the whole text again, for the next look
          return false;
        },
        10s);
    ASSERT_TRUE(held) << "the box holds '" << holds << "'";
  }

  void FocusMain() { ASSERT_TRUE(Xdo({"windowfocus", "--sync", Id(main_)})); }

  // Puts `text` on the clipboard (xclip serves it while the test runs).
  void SetClipboard(const std::string& text) {
    clipboard_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "sh", "-c", "printf %s \"$0\" | xclip -quiet -selection clipboard", text});
    ASSERT_TRUE(WaitFor(
        [&] {
          return RunCommand({"xclip", "-o", "-selection", "clipboard"}, 3s).out == text;
        },
        10s))
        << "the clipboard did not take the text";
  }

  // Replaces the address in the box, through the clipboard (typing races the
  // box's completion).
  void ReplaceAddress(const std::string& address) {
    SetClipboard(address);
    FocusMain();
    TypeUntilTheBoxHolds({"ctrl+a", "ctrl+v"},
                         [&](const std::string& text) { return text == address; });
  }

  // Answers the save dialog with Return once it offers `offered` (it selects
  // the name without ".jpg", ready to be typed over): with that name, or with
  // `path` pasted over it. A path that ends in part of a name there would be
  // completed, with a list of names (titled as the program's message boxes
  // are) that takes the Return: `path` names the file whole.
  void AnswerDialog(const std::string& offered, const std::string& path = {}) {
    const auto dialog = WaitForWindow(kDialogTitle, 30s);
    ASSERT_TRUE(dialog) << "the save dialog did not appear";
    const std::string stem = offered.substr(0, offered.rfind('.'));
    std::string selected;
    EXPECT_TRUE(WaitFor([&] { return (selected = PrimarySelection()) == stem; }, 10s))
        << "the dialog offers '" << selected << "', not " << offered;
    if (!path.empty()) SetClipboard(path);
    ASSERT_TRUE(Xdo({"windowfocus", "--sync", Id(*dialog)}));
    if (!path.empty()) {
      TypeUntilTheBoxHolds({"ctrl+a", "ctrl+v"},
                           [&](const std::string& text) { return text == path; });
    }
    ASSERT_TRUE(PressKeys({"Return"}));
  }

  // The message box, the program's window of its name other than the main
  // window, within `limit`.
  std::optional<unsigned long> WaitForMessage(std::chrono::milliseconds limit) {
    return WaitForWindow(kMessageTitle, limit, std::nullopt, {}, main_);
  }

  // Waits for the message box that ends a capture and dismisses it. Found
  // mapped, it has its button in place; the focus it is given then is where
  // the key goes.
  void DismissMessage() {
    const auto message = WaitForMessage(120s);
    ASSERT_TRUE(message) << "no message box";
    ASSERT_TRUE(Xdo({"windowfocus", "--sync", Id(*message)}));
    ASSERT_TRUE(PressKeys({"Return"}));
    EXPECT_TRUE(WaitFor([this] { return !WaitForMessage(0ms); }, 10s)) << "the message box stayed";
  }

  // True when the screen shows the skin where the progress bar would be:
  // the bar is hidden.
  bool ProgressBarHidden() {
    const std::string bmp = ReadResource(kSkinResource);
    auto skin = DecodeBmp32(reinterpret_cast<const unsigned char*>(bmp.data()), bmp.size());
    if (!skin.ok()) return false;
    const auto shot =
        dir_.path().parent_path() / ("tolvane-bar-" + std::to_string(getpid()) + ".png");
    const CommandOutput taken = RunCommand(
        {TOLVANE_BINARY_DIR "/bin/tolvane-xshot", shot.string(), "200", "109", "129", "17"});
    if (taken.status != 0) return false;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    std::filesystem::remove(shot);
    if (picture == nullptr) return false;
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    int differing = 0;
    for (int y = 0; y < 17; ++y) {
      for (int x = 0; x < 129; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        const ::tolvane::Rgb want = PixelAt(skin.value().get(), 200 + x, 109 + y);
        if (!(::tolvane::Rgb{p[0], p[1], p[2]} == want)) ++differing;
      }
    }
    g_object_unref(picture);
    return differing == 0;
  }

  void ExpectBlocksPicture(const std::filesystem::path& file) {
    auto decoded = DecodeJpegFile(file);
    ASSERT_TRUE(decoded.ok()) << file << ": " << decoded.error().Describe();
    EXPECT_EQ(decoded.value().width, kBlocksPageWidth + 50);
    EXPECT_EQ(decoded.value().height, kBlocksPageHeight + 50);
    EXPECT_TRUE(CheckBlocks(decoded.value(), BlocksPageLayout()).empty());
  }

  void ExpectCleanExit() {
    const auto status = program_->WaitForExit(10s);
    ASSERT_TRUE(status) << "the program was still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
  }

  FixtureServer server_;
  ScratchDir dir_;
  std::filesystem::path old_cwd_;
  std::unique_ptr<ChildProcess> program_;
  std::unique_ptr<ChildProcess> clipboard_;
  unsigned long main_ = 0;
};

struct SaveKeyCase {
  const char* name;
  std::vector<std::string> keys;
};

class SaveKeyTest : public DesktopProgramTest, public ::testing::WithParamInterface<SaveKeyCase> {};

// `tolvane URL`, then Enter (or Ctrl+S) and Return in the dialog: the page
// named on the command line is captured under the name the dialog offers.
TEST_P(SaveKeyTest, SavesTheAddressGivenOnTheCommandLine) {
  Start({server_.Url("/fixtures/blocks.html")});
  ASSERT_TRUE(PressKeys(GetParam().keys));
  AnswerDialog(kBlocksName);
  DismissMessage();
  EXPECT_EQ(server_.RequestCount("/fixtures/blocks.html"), 1);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kBlocksName});
  ExpectBlocksPicture(dir_ / kBlocksName);
  EXPECT_TRUE(program_->running());
}

INSTANTIATE_TEST_SUITE_P(Keys, SaveKeyTest,
                         ::testing::Values(SaveKeyCase{"EnterInTheAddressBox", {"Return"}},
                                           SaveKeyCase{"CtrlS", {"ctrl+s"}},
                                           SaveKeyCase{"KeypadEnter", {"KP_Enter"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The offered name is never one that is there: Return in the dialog adds a
// picture beside the earlier ones and leaves them as they were.
TEST_F(DesktopProgramTest, OfferedNameIsNumberedPastTheFilesThere) {
  WriteFileBytes(dir_ / kBlocksName, "first");
  WriteFileBytes(dir_ / "127.0.0.1-blocks.html (2).jpg", "second");
  Start({server_.Url("/fixtures/blocks.html")});
  ASSERT_TRUE(PressKeys({"Return"}));
  AnswerDialog("127.0.0.1-blocks.html (3).jpg");
  DismissMessage();
  EXPECT_EQ(ReadFileBytes(dir_ / kBlocksName), "first");
  EXPECT_EQ(ReadFileBytes(dir_ / "127.0.0.1-blocks.html (2).jpg"), "second");
  ExpectBlocksPicture(dir_ / "127.0.0.1-blocks.html (3).jpg");
  EXPECT_EQ(dir_.Entries().size(), 3u);
}

// A name the user types is theirs: an existing file of that name is replaced
// without a question.
TEST_F(DesktopProgramTest, TypedNameReplacesTheFileWithoutAQuestion) {
  WriteFileBytes(dir_ / "mine.jpg", "old picture");
  Start({server_.Url("/fixtures/blocks.html")});
  ASSERT_TRUE(PressKeys({"ctrl+s"}));
  AnswerDialog(kBlocksName, (dir_ / "mine.jpg").string());
  DismissMessage();
  ExpectBlocksPicture(dir_ / "mine.jpg");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"mine.jpg"});
}

// Escape while the page loads: no file and no temporary file, no message, the
// window stays and the progress bar goes; the next capture works.
TEST_F(DesktopProgramTest, EscapeCancelsTheCaptureWithNothingWritten) {
  server_.AddNeverEnding("/never.html", "text/html");
  Start({server_.Url("/never.html")});
  ASSERT_TRUE(PressKeys({"Return"}));
  AnswerDialog("127.0.0.1-never.html.jpg");
  ASSERT_TRUE(WaitFor([&] { return server_.RequestCount("/never.html") > 0; }, 30s))
      << "the page was never asked for";
  EXPECT_TRUE(WaitFor([&] { return !ProgressBarHidden(); }, 10s))
      << "the progress bar should show while the page loads";
  FocusMain();
  ASSERT_TRUE(PressKeys({"Escape"}));

  EXPECT_FALSE(WaitForMessage(2s)) << "a message box showed";
  EXPECT_TRUE(program_->running());
  EXPECT_TRUE(dir_.Entries().empty());
  EXPECT_TRUE(ProgressBarHidden());

  ReplaceAddress(server_.Url("/fixtures/blocks.html"));
  ASSERT_TRUE(PressKeys({"ctrl+s"}));
  AnswerDialog(kBlocksName);
  DismissMessage();
  ExpectBlocksPicture(dir_ / kBlocksName);
}

// With no capture running, Escape does nothing; Ctrl+Q ends the program.
TEST_F(DesktopProgramTest, EscapeWhenIdleDoesNothingAndCtrlQExits) {
  Start({});
  // End, after Escape, takes the selection off the address: once it has gone,
  // the program has handled Escape.
  ASSERT_TRUE(PressKeys({"Escape", "End"}));
  EXPECT_TRUE(WaitFor([] { return PrimarySelection().empty(); }, 10s));
  EXPECT_TRUE(program_->running());
  EXPECT_FALSE(WaitForMessage(500ms));
  EXPECT_FALSE(WaitForWindow(kDialogTitle, 100ms));
  ASSERT_TRUE(PressKeys({"ctrl+q"}));
  ExpectCleanExit();
}

// The desktop finds the window's entry by the window's class (the entry's
// StartupWMClass) or by the application id, which names the entry's file.
TEST_F(DesktopProgramTest, WindowCarriesTheNamesOfItsDesktopEntry) {
  GKeyFile* entry = g_key_file_new();
  const std::string entry_path = TOLVANE_SOURCE_DIR "/resources/org.tolvane.Tolvane.desktop";
  ASSERT_TRUE(g_key_file_load_from_file(entry, entry_path.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* wm_class = g_key_file_get_string(entry, "Desktop Entry", "StartupWMClass", nullptr);
  gchar* icon = g_key_file_get_string(entry, "Desktop Entry", "Icon", nullptr);
  const std::string expected_class = wm_class ? wm_class : "";
  const std::string expected_icon = icon ? icon : "";
  g_free(wm_class);
  g_free(icon);
  g_key_file_free(entry);
  EXPECT_EQ(expected_icon, "org.tolvane.Tolvane");

  Start({});
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display, main_, &hint), 0);
  EXPECT_EQ(std::string(hint.res_class), expected_class);
  XFree(hint.res_name);
  XFree(hint.res_class);

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_GTK_APPLICATION_ID", False);
  ASSERT_EQ(XGetWindowProperty(display, main_, property, 0, 256, False, AnyPropertyType, &type,
                               &format, &count, &after, &data),
            Success);
  ASSERT_NE(data, nullptr) << "the window has no application id";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), expected_icon);
  XFree(data);
  XCloseDisplay(display);
}

// A fluid page saved as a user saves it: the picture is the page as a reader
// sees it, 1280 wide, with the blocks that fade in as they come into view.
TEST_F(DesktopProgramTest, AFluidPageIsSavedAtAReadersWidth) {
  Start({server_.Url("/fixtures/layout/reveal.html")});
  ASSERT_TRUE(PressKeys({"ctrl+s"}));
  AnswerDialog("127.0.0.1-reveal.html.jpg", (dir_ / "reveal.jpg").string());
  DismissMessage();
  auto picture = DecodeJpegFile(dir_ / "reveal.jpg");
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, 1280);
  ASSERT_EQ(picture.value().height, 2400);
  const std::vector<Block> blocks{{20, 20, 1240, 560, {255, 0, 0}},
                                  {20, 620, 1240, 560, {0, 255, 0}},
                                  {20, 1220, 1240, 560, {0, 0, 255}},
                                  {20, 1820, 1240, 560, {255, 255, 0}}};
  EXPECT_TRUE(CheckBlocks(picture.value(), blocks).empty());
}

// A page taller than JPEG allows, named .png in the dialog: the whole page as
// a PNG picture.
TEST_F(DesktopProgramTest, APageTallerThanJpegAllowsIsSavedAsPngFromTheDialog) {
  Start({server_.Url("/stripes?w=1000&h=70000&band=100")});
  ASSERT_TRUE(PressKeys({"ctrl+s"}));
  AnswerDialog("127.0.0.1-stripes.jpg", (dir_ / "tall.png").string());
  DismissMessage();
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"tall.png"});
  auto picture = DecodePngFile(dir_ / "tall.png");
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, 1050);
  ASSERT_EQ(picture.value().height, 70050);
  for (const int band : {0, 327, 328, 650, 699}) {
    EXPECT_EQ(picture.value().At(500, band * 100 + 50), StripeColor(band)) << "band " << band;
  }
  // The margin below the page is its background.
  EXPECT_EQ(picture.value().At(500, 70025), (Rgb{255, 255, 255}));
}

// A second `tolvane URL` while the window is open hands the address over and
// ends: one window, which now saves that page.
TEST_F(DesktopProgramTest, ASecondLaunchHandsItsAddressToTheOpenWindow) {
  Start({});
  const CommandOutput second = RunCommand({kProgram, server_.Url("/fixtures/blocks.html")}, 30s);
  ASSERT_TRUE(WIFEXITED(second.status)) << DescribeWaitStatus(second.status);
  EXPECT_EQ(WEXITSTATUS(second.status), 0) << second.err;
  EXPECT_TRUE(program_->running());
  const CommandOutput windows =
      RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tolvane$"});
  EXPECT_EQ(windows.out, Id(main_) + "\n") << "one window, the first one";
  FocusMain();
  ASSERT_TRUE(PressKeys({"ctrl+s"}));
  AnswerDialog(kBlocksName);
  DismissMessage();
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kBlocksName});
  ExpectBlocksPicture(dir_ / kBlocksName);
}

// --help and --version answer on standard output, as tolvane-capture does.
// Sets an environment variable for a scope and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A display whose socket file has gone (its server lives on under its
// abstract name, as after /tmp was cleaned under it): the window opens there,
// but the engine's sandboxed page process could not, and the engine's
// launcher would end the program as soon as the window warms its engine.
// The window stays, and Save says why instead of capturing.
TEST_F(DesktopProgramTest, ADisplayTheEnginesSandboxCannotReachIsSaidOnSave) {
  if (!SandboxAvailable()) GTEST_SKIP() << "the engine runs without its sandbox here";
  const OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  ASSERT_TRUE(x.RemoveSocket());
  // The program, xdotool and xclip all on that display.
  const ScopedVariable display("DISPLAY", x.display());
  Start({server_.Url("/fixtures/blocks.html")});
  ASSERT_TRUE(PressKeys({"Return"}));
  DismissMessage();
  EXPECT_FALSE(WaitForWindow(kDialogTitle, 0ms));
  EXPECT_EQ(server_.RequestCount("/fixtures/blocks.html"), 0);
  EXPECT_TRUE(dir_.Entries().empty());
  // Warmed, the engine would have ended the program by now.
  EXPECT_TRUE(program_->running());
  FocusMain();
  ASSERT_TRUE(PressKeys({"ctrl+q"}));
  ExpectCleanExit();
}

TEST(DesktopUsageTest, HelpAndVersionAreAnswered) {
  const CommandOutput help = RunCommand({kProgram, "--help"}, 10s);
  ASSERT_TRUE(WIFEXITED(help.status)) << DescribeWaitStatus(help.status);
  EXPECT_EQ(WEXITSTATUS(help.status), 0);
  EXPECT_EQ(help.out.rfind("Usage: tolvane [URL]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const CommandOutput version = RunCommand({kProgram, "http://a.example/", "--version"}, 10s);
  ASSERT_TRUE(WIFEXITED(version.status)) << DescribeWaitStatus(version.status);
  EXPECT_EQ(WEXITSTATUS(version.status), 0);
  EXPECT_EQ(version.out, "tolvane " TOLVANE_VERSION "\n");
}

// A second argument or another option is a usage error on standard error,
// before any window opens.
TEST(DesktopUsageTest, ExtraArgumentsAndOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string first_line;
  };
  const Case cases[] = {
      {{"http://a.example/", "http://b.example/"}, "tolvane: one address at most"},
      {{"--helpful"}, "tolvane: unknown option '--helpful'"},
      {{"-q", "http://a.example/"}, "tolvane: one address at most"},
      {{"-x"}, "tolvane: unknown option '-x'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(argv.back());
    const CommandOutput run = RunCommand(argv, 10s);
    ASSERT_TRUE(WIFEXITED(run.status)) << DescribeWaitStatus(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
    EXPECT_EQ(run.err, c.first_line + "\nusage: tolvane [URL]\n");
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace tolvane::test
