// What a screen reader finds in the real program, read through AT-SPI: the
// address box's name, the slider named and labelled by its caption and
// reporting its value, the progress bar's name, nothing of the hidden web
// view, and a save dialog in the window's language. Runs on a session bus of its own
// (tests/with-session-bus.sh), on which the accessibility bus starts on demand.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/XDriver.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, ObjectUnref>;

std::string Name(AtspiAccessible* object) {
  gchar* name = atspi_accessible_get_name(object, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

AtspiRole Role(AtspiAccessible* object) { return atspi_accessible_get_role(object, nullptr); }

// The first object under `root` (depth first, `root` included) that `match`
// accepts.
Accessible Find(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match,
                int depth = 0) {
  if (match(root)) return Accessible(static_cast<AtspiAccessible*>(g_object_ref(root)));
  if (depth > 30) return nullptr;
  const int count = atspi_accessible_get_child_count(root, nullptr);
  for (int i = 0; i < count; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (!child) continue;
    if (auto found = Find(child.get(), match, depth + 1)) return found;
  }
  return nullptr;
}

Accessible FindByRole(AtspiAccessible* root, AtspiRole role) {
  return Find(root, [role](AtspiAccessible* a) { return Role(a) == role; });
}

// The objects that `object` names as the targets of its relation `type`.
std::vector<Accessible> RelationTargets(AtspiAccessible* object, AtspiRelationType type) {
  std::vector<Accessible> targets;
  GArray* relations = atspi_accessible_get_relation_set(object, nullptr);
  if (relations == nullptr) return targets;
  for (guint i = 0; i < relations->len; ++i) {
    AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
    if (atspi_relation_get_relation_type(relation) == type) {
      for (int t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
        targets.emplace_back(atspi_relation_get_target(relation, t));
      }
    }
    g_object_unref(relation);
  }
  g_array_free(relations, TRUE);
  return targets;
}

class AccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The display wrapper keeps toolkits off the accessibility bus; this
    // program and the one it starts are meant to be on it.
    unsetenv("NO_AT_BRIDGE");
    atspi_init();
  }

  void SetUp() override {
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{TOLVANE_BINARY_DIR "/bin/tolvane", "https://example.org/a"});
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(WaitForWindow("Tolvane", 30s)) << "the window did not appear";
    // The program registers with the accessibility registry as it starts.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!(app_ = FindApplication())) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the program is not on the AT-SPI bus";
      std::this_thread::sleep_for(100ms);
      // The library learns of new programs from bus signals, which arrive
      // through this thread's main loop.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  }

  Accessible FindApplication() {
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    atspi_accessible_clear_cache(desktop.get());
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
      Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (app && atspi_accessible_get_process_id(app.get(), nullptr) == guint(program_->pid()) &&
          FindByRole(app.get(), ATSPI_ROLE_SLIDER)) {
        return app;
      }
    }
    return nullptr;
  }

  std::unique_ptr<ChildProcess> program_;
  Accessible app_;
};

TEST_F(AccessibilityTest, ControlsHaveNamesAScreenReaderCanSay) {
  EXPECT_EQ(Name(app_.get()), "Tolvane");  // the program, whatever its file is called

  // The address box: named 주소, holding the address.
  Accessible address = Find(app_.get(), [](AtspiAccessible* a) {
    return Role(a) == ATSPI_ROLE_TEXT && Name(a) == "주소";
  });
  ASSERT_TRUE(address) << "no text box named 주소";
  AtspiText* text = atspi_accessible_get_text_iface(address.get());
  ASSERT_NE(text, nullptr);
  gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
  EXPECT_STREQ(content, "https://example.org/a");
  g_free(content);
  g_object_unref(text);

  // The buttons by their captions.
  for (const char* caption : {"저장", "종료"}) {
    EXPECT_TRUE(Find(app_.get(),
                     [caption](AtspiAccessible* a) {
                       return Role(a) == ATSPI_ROLE_PUSH_BUTTON && Name(a) == caption;
                     }))
        << "no button " << caption;
  }

  // The progress bar, hidden until a capture, has its name.
  Accessible progress = FindByRole(app_.get(), ATSPI_ROLE_PROGRESS_BAR);
  ASSERT_TRUE(progress);
  EXPECT_EQ(Name(progress.get()), "저장 진행률");

  // The web view, which nobody sees or reaches, is not there: neither its
  // page nor the pane around it.
  for (const AtspiRole role :
       {ATSPI_ROLE_DOCUMENT_WEB, ATSPI_ROLE_DOCUMENT_FRAME, ATSPI_ROLE_SCROLL_PANE}) {
    EXPECT_FALSE(FindByRole(app_.get(), role)) << atspi_role_get_name(role);
  }
}

TEST_F(AccessibilityTest, SliderIsNamedAndLabelledByItsCaptionAndReportsItsValue) {
  Accessible slider = FindByRole(app_.get(), ATSPI_ROLE_SLIDER);
  ASSERT_TRUE(slider);
  EXPECT_EQ(Name(slider.get()), "JPG 품질 : 85%");
  std::vector<Accessible> labels = RelationTargets(slider.get(), ATSPI_RELATION_LABELLED_BY);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(Role(labels[0].get()), ATSPI_ROLE_LABEL);
  EXPECT_EQ(Name(labels[0].get()), "JPG 품질 : 85%");
  // And the caption says what it labels.
  std::vector<Accessible> labelled = RelationTargets(labels[0].get(), ATSPI_RELATION_LABEL_FOR);
  ASSERT_EQ(labelled.size(), 1u);
  EXPECT_EQ(Role(labelled[0].get()), ATSPI_ROLE_SLIDER);

  AtspiValue* value = atspi_accessible_get_value_iface(slider.get());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(atspi_value_get_current_value(value, nullptr), 85);
  EXPECT_EQ(atspi_value_get_minimum_value(value, nullptr), 50);
  EXPECT_EQ(atspi_value_get_maximum_value(value, nullptr), 100);

  // Set through assistive technology, the value moves the slider and its
  // caption follows, as with the keyboard.
  ASSERT_TRUE(atspi_value_set_current_value(value, 95, nullptr));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (Name(labels[0].get()) != "JPG 품질 : 95%" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Name(labels[0].get()), "JPG 품질 : 95%");
  EXPECT_EQ(Name(slider.get()), "JPG 품질 : 95%");
  EXPECT_EQ(atspi_value_get_current_value(value, nullptr), 95);
  g_object_unref(value);
}

// The save dialog speaks the window's language: the file chooser's own
// labels are the toolkit's Korean ones (scripts/setup.sh builds the Korean
// locale they need), beside the program's Korean buttons.
TEST_F(AccessibilityTest, TheSaveDialogSpeaksTheWindowsLanguage) {
  const auto main = WaitForWindow("Tolvane", 10s);
  ASSERT_TRUE(main);
  ASSERT_TRUE(Xdo({"windowfocus", "--sync", std::to_string(*main)}));
  ASSERT_TRUE(PressKeys({"ctrl+s"}));
  ASSERT_TRUE(WaitForWindow("다른 이름으로 저장", 30s)) << "the save dialog did not appear";
  const auto name_field_label = [](AtspiAccessible* a) {
    return Role(a) == ATSPI_ROLE_LABEL && Name(a).rfind("이름", 0) == 0;
  };
  Accessible label;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!(label = Find(app_.get(), name_field_label)) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    atspi_accessible_clear_cache(app_.get());
  }
  ASSERT_TRUE(label) << "no label 이름 for the name field: is the ko_KR.UTF-8 locale built?";
  EXPECT_EQ(Name(label.get()), "이름(N):");
  EXPECT_TRUE(Find(app_.get(), [](AtspiAccessible* a) {
    return Role(a) == ATSPI_ROLE_PUSH_BUTTON && Name(a) == "취소";
  }));
}

}  // namespace
}  // namespace tolvane::test
