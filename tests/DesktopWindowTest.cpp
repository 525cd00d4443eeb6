// The main window in this process on a virtual display, for what a desktop
// hands it: addresses dropped on the address box (a real drag through the X
// server, from a second window of this process, since xdotool cannot offer
// drag data itself), message boxes with long texts, a Save pressed while the
// window still starts the engine, pages served with an HTTP error status,
// pages of fixed width and fluid ones, pages too tall for JPEG, and the save
// dialog's PNG filter.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/ControlRects.h"
#include "app/Messages.h"
#include "app/NameRule.h"
#include "app/Unit1.h"
#include "base/MainLoopWait.h"
#include "platform/MessageBox.h"
#include "tests/support/CaptureHarness.h"
#include "tests/support/FormSuite.h"
#include "tests/support/KeyEvents.h"
#include "tests/support/XDriver.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

void PumpOnce() {
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

// A window with one button that can be dragged, offering `payload` as the
// targets given.
class DragSource : public Gtk::Window {
 public:
  DragSource(std::vector<Gtk::TargetEntry> targets, std::string payload)
      : button_("drag me"), payload_(std::move(payload)) {
    set_decorated(false);
    set_default_size(120, 60);
    add(button_);
    button_.drag_source_set(targets, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
    button_.signal_drag_data_get().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
          if (data.get_target() == "text/uri-list") {
            data.set_uris({payload_});
          } else {
            data.set_text(payload_);
          }
        });
    show_all();
    move(600, 400);
  }

 private:
  Gtk::Button button_;
  std::string payload_;
};

class DesktopWindowTest : public test::FormSuite {
 protected:
  DesktopWindowTest() : FormSuite("https://old.example/some/page.html") {}
};

struct DropCase {
  const char* name;
  const char* target;
  std::string payload;
  std::string address;  // in the box afterwards
};

TEST_F(DesktopWindowTest, ADroppedAddressReplacesTheWholeAddress) {
  const DropCase cases[] = {
      {"a list of addresses", "text/uri-list", "https://dropped.example/first",
       "https://dropped.example/first"},
      {"a file from a file manager", "text/uri-list", "file:///tmp/a%20page.html",
       "file:///tmp/a%20page.html"},
      {"text", "text/plain", "https://text.example/page", "https://text.example/page"},
      {"text of several lines", "text/plain;charset=utf-8",
       "\n   https://lines.example/  \nsecond\n", "https://lines.example/"},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    form_->txtURL.set_text("https://old.example/some/page.html");
    DragSource source({Gtk::TargetEntry(c.target)}, c.payload);
    ASSERT_EQ(WaitUntil([&] { return source.get_mapped(); }, 5s), WaitOutcome::kDone);
    test::Settle(&source);
    int sx = 0, sy = 0;
    source.get_window()->get_origin(sx, sy);
    // From the button to the middle of the address box's text.
    const auto [to_x, to_y] = CentreOf(kTxtURLRect);
    ASSERT_TRUE(
        test::DragBy(sx + 60, sy + 30, to_x - (sx + 60), to_y - (sy + 30), 20, 1, {}, PumpOnce));
    WaitUntil([&] { return form_->txtURL.get_text() != "https://old.example/some/page.html"; }, 5s);
    Settle();
    EXPECT_EQ(form_->txtURL.get_text(), c.address);
  }
}

// A file name without spaces cannot wrap at words: it wraps anywhere, so the
// box stays within the screen's work area and shows the whole text.
TEST_F(DesktopWindowTest, MessageBoxIsNeverWiderThanTheWorkArea) {
  const std::string name = "/tmp/" + std::string(300, 'w') + ".jpg";
  const std::string text = "파일명 : " + name + "\r\n저장이 완료되었습니다.";
  int width = 0;
  std::string shown;
  // Looks for the box until it shows, then reads it and closes it; after 20 s
  // it closes whatever is there, so the test cannot hang.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  Glib::signal_timeout().connect(
      [&] {
        const bool last_try = std::chrono::steady_clock::now() > give_up;
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
          if (dialog == nullptr || !(dialog->get_mapped() || last_try)) continue;
          // Its size once it has been laid out and placed.
          if (!last_try && dialog->get_allocated_width() <= 1) continue;
          width = dialog->get_allocated_width();
          for (Gtk::Widget* child : dialog->get_message_area()->get_children()) {
            if (auto* label = dynamic_cast<Gtk::Label*>(child)) shown += label->get_text();
          }
          dialog->response(Gtk::RESPONSE_OK);
          return false;
        }
        return true;
      },
      50);
  ShowMessage(form_.get(), text);
  Gdk::Rectangle area;
  form_->get_display()->get_monitor_at_window(form_->get_window())->get_workarea(area);
  ASSERT_GT(width, 0) << "the message box did not show";
  EXPECT_LE(width, area.get_width());
  EXPECT_LE(width, 700);  // a box of a sensible width, not one line of text
  EXPECT_EQ(shown, text);
}

// The window starts the engine with an empty page as it opens; a Save pressed
// while that page still loads captures the address, not the empty page.
TEST(WarmEngineTest, SaveRightAfterTheWindowOpensCapturesTheAddress) {
  test::InitToolkitWrappers();
  test::FixtureServer server;
  test::ScratchDir dir;
  const std::string file = (dir / "early.jpg").string();
  std::vector<std::string> messages;
  SetMessageHook([&](const std::string&, const std::string& text) { messages.push_back(text); });
  SaveDialog::SetHook([&](const SaveDialog&) { return std::optional<std::string>(file); });
  {
    TForm1 form(server.Url("/fixtures/blocks.html"));
    form.show();
    ASSERT_EQ(WaitUntil([&] { return form.WB.load().ready_state() == ReadyState::kLoading; }, 5s),
              WaitOutcome::kDone)
        << "the window did not start the engine";
    form.Button1Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "파일명 : " + file + "\r\n저장이 완료되었습니다.");
  }
  SaveDialog::SetHook(nullptr);
  SetMessageHook(nullptr);
  auto picture = test::DecodeJpegFile(file);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, test::kBlocksPageWidth + 50);
  EXPECT_EQ(picture.value().height, test::kBlocksPageHeight + 50);
  EXPECT_EQ(server.RequestCount("/fixtures/blocks.html"), 1);
}

// A page the server answered with an error status is saved as the server sent
// it, and the completion message says so in one more line.
TEST(HttpErrorTest, ErrorPagesAreSavedAndTheMessageNamesTheStatus) {
  test::InitToolkitWrappers();
  test::FixtureServer server;
  test::ScratchDir dir;
  std::vector<std::string> messages;
  SetMessageHook([&](const std::string&, const std::string& text) { messages.push_back(text); });
  struct Case {
    std::string path;
    std::string extra;  // the message's last line, or empty
  };
  const Case cases[] = {
      {"/no-such-page", "\r\n서버가 오류로 응답했습니다: HTTP 404 Not Found"},
      {"/stripes?w=wide", "\r\n서버가 오류로 응답했습니다: HTTP 400 Bad Request"},
      {"/fixtures/blocks.html", ""},
  };
  {
    TForm1 form("about:blank");
    form.show();
    ASSERT_EQ(WaitUntil([&] { return form.get_mapped(); }, 5s), WaitOutcome::kDone);
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const std::string file = (dir / ("page" + std::to_string(++n) + ".jpg")).string();
      SaveDialog::SetHook([&](const SaveDialog&) { return std::optional<std::string>(file); });
      messages.clear();
      form.txtURL.set_text(server.Url(c.path));
      form.Button1Click();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], "파일명 : " + file + "\r\n저장이 완료되었습니다." + c.extra);
      auto picture = test::DecodeJpegFile(file);
      ASSERT_TRUE(picture.ok()) << picture.error().Describe();
      EXPECT_GT(picture.value().width, 50);
    }
  }
  SaveDialog::SetHook(nullptr);
  SetMessageHook(nullptr);
}

// The window with its dialog and message box answered by the test: each
// Save writes the file the test names and keeps the message it shows.
class AnsweredWindow {
 public:
  AnsweredWindow() {
    test::InitToolkitWrappers();
    SetMessageHook(
        [this](const std::string&, const std::string& text) { messages.push_back(text); });
    form = std::make_unique<TForm1>("about:blank");
    form->show();
    WaitUntil([this] { return form->get_mapped(); }, 5s);
  }
  ~AnsweredWindow() {
    form.reset();
    SaveDialog::SetHook(nullptr);
    SetMessageHook(nullptr);
  }
  // Saves `address` as `file`; the message the window showed.
  std::string Save(const std::string& address, const std::string& file) {
    SaveDialog::SetHook([file](const SaveDialog&) { return std::optional<std::string>(file); });
    messages.clear();
    form->txtURL.set_text(address);
    form->Button1Click();
    return messages.empty() ? "(no message)" : messages.back();
  }

  std::unique_ptr<TForm1> form;
  std::vector<std::string> messages;
};

std::string Done(const std::string& file) { return messages::Saved(file, ""); }

// Pages of fixed width keep the window's own measure, the 50-px view and its
// 50-px margins at the right and the bottom, byte for byte as before; pages
// whose layout follows the width come out as a reader sees them, 1280 wide
// with no margin, blocks that fade in as they come into view shown.
TEST(WindowMeasureTest, FixedPagesKeepTheWindowsMeasureAndFluidOnesAReadersWidth) {
  test::FixtureServer server;
  test::ScratchDir dir;
  AnsweredWindow window;
  constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
      kBlack{0, 0, 0}, kNavy{0, 0, 128}, kSilver{192, 192, 192}, kWhite{255, 255, 255};
  std::vector<test::Block> blocks(test::BlocksPageLayout().begin(), test::BlocksPageLayout().end());
  std::vector<test::Block> stripes;
  for (int i = 0; i < 40; ++i) stripes.push_back({20, i * 50 + 10, 560, 30, test::StripeColor(i)});
  struct Case {
    const char* name;
    std::string path;
    int width;
    int height;
    std::vector<test::Block> regions;
  };
  const Case cases[] = {
      {"blocks, fixed", "/fixtures/blocks.html", 1050, 3050, blocks},
      {"600-px stripes, fixed", "/stripes?w=600&h=2000&band=50", 650, 2050, stripes},
      // The wrapper at the body's margin, as in the narrow view; the margin
      // at the right and bottom is the page's background.
      {"a classic 1000-px page, fixed",
       "/fixtures/layout/classic.html",
       1050,
       1350,
       {{28, 28, 960, 60, kNavy}, {28, 130, 210, 1150, kSilver}, {1016, 20, 30, 1300, kWhite}}},
      // Twelve tiles of 100 px to a row at 1280, under the 1000-px bar.
      {"tiles that flow, fluid",
       "/fixtures/layout/fluid-text.html",
       1280,
       720,
       {{20, 20, 960, 60, kBlack},
        {20, 120, 60, 60, kRed},
        {120, 120, 60, 60, kBlue},
        {1120, 120, 60, 60, kBlue},
        {20, 220, 60, 60, kRed},
        {720, 220, 60, 60, kBlue},
        {1020, 220, 240, 480, kWhite}}},
      {"reveal on scroll, fluid",
       "/fixtures/layout/reveal.html",
       1280,
       2400,
       {{20, 20, 1240, 560, kRed},
        {20, 620, 1240, 560, kGreen},
        {20, 1220, 1240, 560, kBlue},
        {20, 1820, 1240, 560, kYellow}}},
      // Its header is pinned away for good once shown narrow: the picture
      // is of the page as loaded at a reader's width, not as the narrow
      // view left it.
      {"keeps what it did in a narrow view, fluid",
       "/fixtures/layout/keeps-narrow.html",
       1280,
       1360,
       {{0, 0, 1280, 100, kBlue}, {20, 120, 1240, 600, kRed}, {20, 740, 1240, 600, kGreen}}},
      // A body of 1000 px whose blocks follow media queries on the width.
      {"transitions at a width, fluid",
       "/fixtures/layout/transitions.html",
       1280,
       3040,
       {{20, 20, 960, 460, kRed}, {20, 2020, 960, 460, kGreen}, {20, 2520, 960, 460, kBlue}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir / ("page" + std::to_string(++n) + ".jpg")).string();
    ASSERT_EQ(window.Save(server.Url(c.path), file), Done(file));
    auto picture = test::DecodeJpegFile(file);
    ASSERT_TRUE(picture.ok()) << picture.error().Describe();
    EXPECT_EQ(picture.value().width, c.width);
    EXPECT_EQ(picture.value().height, c.height);
    if (picture.value().width != c.width || picture.value().height != c.height) continue;
    for (const std::string& failure : test::CheckBlocks(picture.value(), c.regions)) {
      ADD_FAILURE() << failure;
    }
    // The view waits at its place and size again.
    EXPECT_EQ(window.form->WB.sizer().Width(), kWBRect.width);
    EXPECT_EQ(window.form->WB.sizer().Height(), kWBRect.height);
  }
}

// A page too tall for JPEG: the message gives the picture's own size, by
// the rule the page was measured by, and says PNG would take it; a name
// ending in .png then saves the whole page.
TEST(WindowMeasureTest, APageTooTallForJpegIsToldWithItsSizeAndSavedAsPng) {
  test::FixtureServer server;
  test::ScratchDir dir;
  server.AddPage("/fluid-tall.html", "text/html",
                 "<!DOCTYPE html><body style='margin:0'>"
                 "<div style='height:70000px;background:#0000ff'></div></body>");
  AnsweredWindow window;
  const std::string refused = "저장하지 못했습니다. 페이지가 너무 커서 JPEG로 저장할 수 없습니다: ";
  const std::string limit = " 픽셀 (한 변은 65,500 픽셀까지입니다). PNG로는 저장할 수 있습니다.";
  struct Case {
    const char* name;
    std::string path;
    std::string size;  // in the message
  };
  const Case cases[] = {
      {"fixed width", "/stripes?w=1000&h=70000&band=100", "1050 x 70050"},
      {"fluid", "/fluid-tall.html", "1280 x 70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir / "tall.jpg").string();
    EXPECT_EQ(window.Save(server.Url(c.path), file),
              "파일명 : " + file + "\r\n" + refused + c.size + limit);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  const std::string png = (dir / "tall.png").string();
  ASSERT_EQ(window.Save(server.Url("/fluid-tall.html"), png), Done(png));
  auto picture = test::DecodePngFile(png);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, 1280);
  EXPECT_EQ(picture.value().height, 70000);
  for (const int y : {10, 32500, 69990}) {
    EXPECT_TRUE(test::Near(picture.value().At(640, y), Rgb{0, 0, 255}, 0)) << "at y " << y;
  }
}

// What a page leaves (a cookie, local storage) is cleared while the window
// waits after a Save, or before the next Save's load when that comes first:
// either way the next page finds nothing of it.
TEST(WindowMeasureTest, NothingOfOneSaveReachesTheNext) {
  test::FixtureServer server;
  test::ScratchDir dir;
  const std::string block = "<div style='width:300px;height:300px;background:#0000ff'></div>";
  // 200 px high when the earlier page's data is there, 100 px when not.
  const auto reader = [](const std::string& found) {
    return "<!DOCTYPE html><body style='margin:0;width:300px'><script>document.write(" + found +
           " ? \"<div style='height:200px;background:#ff0000'></div>\" : "
           "\"<div style='height:100px;background:#00aa00'></div>\");</script></body>";
  };
  server.AddPage("/cookie/write.html", "text/html",
                 "<!DOCTYPE html><body style='margin:0'>" + block +
                     "<script>document.cookie = 'tolvane=1; max-age=3600; path=/';</script>");
  server.AddPage("/cookie/read.html", "text/html", reader("document.cookie.includes('tolvane=')"));
  server.AddPage("/storage/write.html", "text/html",
                 "<!DOCTYPE html><body style='margin:0'>" + block +
                     "<script>localStorage.setItem('tolvane', '1');</script>");
  server.AddPage("/storage/read.html", "text/html",
                 reader("localStorage.getItem('tolvane') !== null"));
  AnsweredWindow window;
  for (const char* kind : {"cookie", "storage"}) {
    for (const bool waits : {true, false}) {
      SCOPED_TRACE(std::string(kind) + (waits ? ", the window idle between" : ", at once"));
      const std::string first = (dir / "first.jpg").string();
      ASSERT_EQ(window.Save(server.Url("/" + std::string(kind) + "/write.html"), first),
                Done(first));
      // The user reads the message; or saves again straight away.
      if (waits) WaitUntil([] { return false; }, 300ms);
      const std::string second = (dir / "second.jpg").string();
      ASSERT_EQ(window.Save(server.Url("/" + std::string(kind) + "/read.html"), second),
                Done(second));
      auto picture = test::DecodeJpegFile(second);
      ASSERT_TRUE(picture.ok()) << picture.error().Describe();
      EXPECT_EQ(picture.value().height, 100 + 50) << "the later page found the earlier one's data";
    }
  }
}

// The real save dialog: a JPEG and a PNG filter, the offered name's ending
// following the filter picked, and a name ending in .png saved as PNG.
TEST(SaveDialogTest, OffersPngBesideJpegAndTheNameFollowsTheFilter) {
  test::FixtureServer server;
  test::ScratchDir dir;
  AnsweredWindow window;
  window.form->dlgSave.set_initial_dir(dir.path().string());
  window.form->txtURL.set_text(server.Url("/fixtures/blocks.html"));
  std::vector<std::string> filters;
  std::string offered, after_png, after_jpeg;
  bool answered = false;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  Glib::signal_timeout().connect(
      [&] {
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
          auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(toplevel);
          if (dialog == nullptr || !dialog->get_mapped()) continue;
          const auto all = dialog->list_filters();
          for (const auto& filter : all) filters.push_back(filter->get_name());
          offered = dialog->get_current_name();
          if (all.size() == 2) {
            dialog->set_filter(all[1]);
            after_png = dialog->get_current_name();
            dialog->set_filter(all[0]);
            after_jpeg = dialog->get_current_name();
            dialog->set_filter(all[1]);
          }
          // Return, as the user accepts the name.
          for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* key = test::NewKeyEvent(dialog->get_window()->gobj(), type, GDK_KEY_Return);
            gtk_main_do_event(key);
            gdk_event_free(key);
          }
          answered = true;
          return false;
        }
        if (std::chrono::steady_clock::now() < give_up) return true;
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
          if (auto* dialog = dynamic_cast<Gtk::Dialog*>(toplevel))
            dialog->response(Gtk::RESPONSE_CANCEL);
        }
        return false;
      },
      50);
  window.form->Button1Click();
  ASSERT_TRUE(answered) << "the save dialog did not show";
  EXPECT_EQ(filters, (std::vector<std::string>{"Jpeg File(*.JPG)", "PNG 그림 (*.png)"}));
  EXPECT_EQ(offered, "127.0.0.1-blocks.html.jpg");
  EXPECT_EQ(after_png, "127.0.0.1-blocks.html.png");
  EXPECT_EQ(after_jpeg, "127.0.0.1-blocks.html.jpg");
  const std::string png = (dir / "127.0.0.1-blocks.html.png").string();
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0], Done(png));
  auto picture = test::DecodePngFile(png);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, test::kBlocksPageWidth + 50);
  EXPECT_EQ(picture.value().height, test::kBlocksPageHeight + 50);
  // Lossless: every block exactly its colour.
  EXPECT_TRUE(test::CheckBlocks(picture.value(), test::BlocksPageLayout(), 0).empty());
}

}  // namespace
}  // namespace tolvane
