// Input while a capture runs: the slider answers while the page loads (and
// the capture uses the position it has once the page is measured), but no
// key or click reaches the window while the view is enlarged.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "app/Unit1.h"
#include "platform/MessageBox.h"
#include "tests/support/CaptureHarness.h"
#include "tests/support/KeyEvents.h"
#include "tests/support/Settle.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

// Queues a key press and release for `window` as the keyboard would: through
// the display's event queue, so it meets whatever filters the program has.
void QueueKey(Gtk::Window& window, guint keyval) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = NewKeyEvent(window.get_window()->gobj(), type, keyval);
    gdk_event_put(event);
    gdk_event_free(event);
  }
}

class InputDuringCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitToolkitWrappers();
    SetMessageHook(
        [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    SaveDialog::SetHook([this](const SaveDialog&) { return std::optional<std::string>(file_); });
    form_ = std::make_unique<TForm1>(server_.Url("/fixtures/blocks.html"));
    form_->show();
    ASSERT_EQ(WaitUntil([&] { return form_->get_mapped(); }, 5s), WaitOutcome::kDone);
    Settle(form_.get());
  }
  void TearDown() override {
    form_.reset();
    SaveDialog::SetHook(nullptr);
    SetMessageHook(nullptr);
  }

  // Calls `at(milestone)` each time the progress bar reaches a milestone.
  void OnMilestone(std::function<void(int)> at) {
    form_->pbStat.property_fraction().signal_changed().connect(
        [this, at] { at(static_cast<int>(form_->pbStat.get_fraction() * 100 + 0.5)); });
  }

  FixtureServer server_;
  ScratchDir dir_;
  std::string file_ = (dir_ / "page.jpg").string();
  std::vector<std::string> messages_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(InputDuringCaptureTest, TheSliderMovesWhileThePageLoadsButNotWhileTheViewIsEnlarged) {
  form_->barQ.grab_focus();
  bool loading_key_sent = false;
  OnMilestone([this, &loading_key_sent](int milestone) {
    // One step right while loading; three more once the view is enlarged.
    if (milestone == 10 && !loading_key_sent) {
      QueueKey(*form_, GDK_KEY_Right);
      loading_key_sent = true;
    }
    if (milestone == 50) {
      for (int i = 0; i < 3; ++i) QueueKey(*form_, GDK_KEY_Right);
    }
  });
  form_->Button1Click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "파일명 : " + file_ + "\r\n저장이 완료되었습니다.");
  EXPECT_EQ(form_->barQ.get_value(), 86);
  EXPECT_EQ(form_->lblQ.get_text(), "JPG 품질 : 86%");
  // The picture was made at the position the slider had once measured.
  auto picture = DecodeJpegFile(file_);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().quant_tables.at(0), StandardQuantTables(86).at(0));

  // Input reaches the window again once the view has its size back.
  QueueKey(*form_, GDK_KEY_Right);
  WaitUntil([this] { return form_->barQ.get_value() != 86; }, 2s);
  EXPECT_EQ(form_->barQ.get_value(), 87);
}

TEST_F(InputDuringCaptureTest, ExitPressedWhileTheViewIsEnlargedDoesNothing) {
  form_->btEnd.grab_focus();
  OnMilestone([this](int milestone) {
    if (milestone == 50) QueueKey(*form_, GDK_KEY_space);  // would press Exit
  });
  form_->Button1Click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "파일명 : " + file_ + "\r\n저장이 완료되었습니다.");
  EXPECT_TRUE(form_->get_visible());
  auto picture = DecodeJpegFile(file_);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, 1050);
}

}  // namespace
}  // namespace tolvane::test
