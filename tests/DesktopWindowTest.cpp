// The main window in this process on a virtual display, for what a desktop
// hands it: addresses dropped on the address box (a real drag through the X
// server, from a second window of this process, since xdotool cannot offer
// drag data itself), message boxes with long texts, a Save pressed while the
// window still starts the engine, and pages served with an HTTP error status.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/ControlRects.h"
#include "app/Unit1.h"
#include "base/MainLoopWait.h"
#include "platform/MessageBox.h"
#include "tests/support/CaptureHarness.h"
#include "tests/support/FormSuite.h"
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

}  // namespace
}  // namespace tolvane
