// The main window in this process on a virtual display: where it is, its
// controls' places, sizes, texts and settings, the tab order, the slider and
// its label, closing, and the message boxes' title.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/ControlRects.h"
#include "app/SampleAddress.h"
#include "app/Unit1.h"
#include "base/MainLoopWait.h"
#include "platform/MessageBox.h"
#include "resources/Resources.h"
#include "tests/support/FormSuite.h"
#include "tests/support/KeyEvents.h"
#include "tests/support/Settle.h"
#include "tests/support/XDriver.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAddress = "file:///srv/pages/first%20page.html";

void PumpOnce() {
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

// A key press and release as the keyboard would deliver them to `window`.
void SendKey(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = test::NewKeyEvent(window.get_window()->gobj(), type, keyval, state);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

class MainWindowTest : public test::FormSuite {
 protected:
  MainWindowTest() : FormSuite(kAddress) {}

  // Gives the window the keyboard, as a click on it would; there is no
  // window manager on the test display to do it.
  void Activate() {
    gdk_window_focus(form_->get_window()->gobj(), GDK_CURRENT_TIME);
    ASSERT_EQ(WaitUntil([&] { return form_->is_active(); }, 3s), WaitOutcome::kDone);
  }

  // The name of the control that has the focus, for readable failures.
  std::string FocusName() {
    const Gtk::Widget* focus = form_->get_focus();
    if (focus == nullptr) return "(none)";
    for (const auto& [name, widget] : Named()) {
      if (widget == focus) return name;
    }
    return G_OBJECT_TYPE_NAME(focus->gobj());
  }

  std::vector<std::pair<std::string, const Gtk::Widget*>> Named() {
    return {{"WB", Glib::wrap(form_->WB.widget())},
            {"Button1", &form_->Button1},
            {"txtURL", &form_->txtURL},
            {"barQ", &form_->barQ},
            {"btEnd", &form_->btEnd},
            {"pbStat", &form_->pbStat},
            {"pbstat_box", &form_->pbstat_box},
            {"lblQ", &form_->lblQ},
            {"Image1", &form_->Image1}};
  }

  // Presses `keyval` and waits for the focus to leave the control that had it.
  std::string TabTo(guint keyval, GdkModifierType state) {
    const Gtk::Widget* before = form_->get_focus();
    SendKey(*form_, keyval, state);
    WaitUntil([&] { return form_->get_focus() != before; }, 2s);
    return FocusName();
  }
};

TEST_F(MainWindowTest, IsABorderlessWindowAtTheTopLeft) {
  int x = -1, y = -1;
  form_->get_window()->get_origin(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  Gdk::Rectangle frame;
  form_->get_window()->get_frame_extents(frame);
  EXPECT_EQ(frame.get_x(), 0);
  EXPECT_EQ(frame.get_y(), 0);
  EXPECT_EQ(frame.get_width(), kClientWidth);
  EXPECT_EQ(frame.get_height(), kClientHeight);
  EXPECT_EQ(form_->get_window()->get_width(), kClientWidth);
  EXPECT_EQ(form_->get_window()->get_height(), kClientHeight);
  EXPECT_EQ(form_->client.get_allocated_width(), kClientWidth);
  EXPECT_EQ(form_->client.get_allocated_height(), kClientHeight);
  EXPECT_FALSE(form_->get_decorated());
  EXPECT_EQ(form_->get_title(), "Tolvane");
}

TEST_F(MainWindowTest, CarriesTheIconInEverySize) {
  const std::vector<int> expected(kIconSizes.begin(), kIconSizes.end());
  auto sizes = [](const auto& icons) {
    std::vector<int> out;
    for (const auto& icon : icons) {
      EXPECT_EQ(icon->get_width(), icon->get_height());
      out.push_back(icon->get_width());
    }
    return out;
  };
  EXPECT_EQ(sizes(form_->get_icon_list()), expected);
  EXPECT_EQ(sizes(Gtk::Window::get_default_icon_list()), expected);
}

TEST_F(MainWindowTest, ControlsSitAtTheirPlacesInTheirSizes) {
  // The progress bar is placed while it shows, as during a capture.
  form_->pbStat.show();
  Settle();
  struct Place {
    const char* name;
    Gtk::Widget* widget;
    ControlRect rect;
  };
  const Place places[] = {
      {"Image1", &form_->Image1, kImage1Rect},
      {"image1_picture", &form_->image1_picture, kImage1Rect},
      {"WB", Glib::wrap(form_->WB.widget()), kWBRect},
      {"Button1", &form_->Button1, kButton1Rect},
      {"txtURL", &form_->txtURL, kTxtURLRect},
      {"barQ", &form_->barQ, kBarQRect},
      {"btEnd", &form_->btEnd, kBtEndRect},
      {"pbStat", &form_->pbStat, kPbStatRect},
      {"pbstat_box", &form_->pbstat_box, kPbStatRect},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    int x = 0, y = 0;
    ASSERT_TRUE(p.widget->translate_coordinates(form_->client, 0, 0, x, y));
    EXPECT_EQ(x, p.rect.left);
    EXPECT_EQ(y, p.rect.top);
    EXPECT_EQ(p.widget->get_allocated_width(), p.rect.width);
    EXPECT_EQ(p.widget->get_allocated_height(), p.rect.height);
  }

  // The label's box is as big as its text: the label is placed at its
  // table's corner and sized by the text, about 13 pixels high at 8 points.
  int x = 0, y = 0;
  ASSERT_TRUE(form_->lblQ.translate_coordinates(form_->client, 0, 0, x, y));
  EXPECT_EQ(x, kLblQRect.left);
  EXPECT_EQ(y, kLblQRect.top);
  int text_width = 0, text_height = 0;
  form_->lblQ.get_layout()->get_pixel_size(text_width, text_height);
  EXPECT_EQ(form_->lblQ.get_allocated_width(), text_width);
  EXPECT_EQ(form_->lblQ.get_allocated_height(), text_height);
  EXPECT_EQ(form_->lblq_box.get_allocated_width(), text_width);
  EXPECT_GE(text_height, 12);
  EXPECT_LE(text_height, 16);
  // The text keeps to the room the table gives it (the room the skin is
  // checked under), which ends before the slider it describes.
  EXPECT_LE(text_width, kLblQRect.width);
  EXPECT_LE(text_height, kLblQRect.height);
  EXPECT_LT(kLblQRect.left + kLblQRect.width, kBarQRect.left);
}

TEST_F(MainWindowTest, ControlsAreStackedInTheirOrder) {
  Gtk::Widget* wb = Glib::wrap(form_->WB.widget());
  std::vector<Gtk::Widget*> expected{&form_->Image1,  &form_->lblq_box,  wb,
                                     &form_->Button1, &form_->txtURL,    &form_->barQ,
                                     &form_->btEnd,   &form_->pbstat_box};
  // Drawn in this order, the web view among them (the toolkit's own walk
  // over the children, which also draws them)...
  std::vector<Gtk::Widget*> drawn;
  gtk_container_forall(
      GTK_CONTAINER(form_->client.gobj()),
      +[](GtkWidget* child, gpointer into) {
        static_cast<std::vector<Gtk::Widget*>*>(into)->push_back(Glib::wrap(child));
      },
      &drawn);
  EXPECT_EQ(drawn, expected);
  // ...and listed without it: assistive technology reads this list.
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(form_->client.get_children(), expected);
  EXPECT_TRUE(wb->get_visible());
  EXPECT_TRUE(wb->get_mapped());
  // The label and the progress bar sit in boxes that take presses but draw
  // nothing, so presses on them never reach the picture underneath.
  EXPECT_FALSE(form_->lblq_box.get_visible_window());
  EXPECT_FALSE(form_->pbstat_box.get_visible_window());
  EXPECT_TRUE(form_->Image1.get_visible_window());
}

TEST_F(MainWindowTest, ControlsShowTheirTextsAndSettings) {
  EXPECT_EQ(form_->Button1.get_label(), "저장");
  EXPECT_EQ(form_->btEnd.get_label(), "종료");
  EXPECT_EQ(form_->lblQ.get_text(), "JPG 품질 : 85%");
  EXPECT_EQ(form_->txtURL.get_text(), kAddress);
  EXPECT_EQ(form_->get_focus(), &form_->txtURL);  // the address can be typed at once

  // The address box: a plain one-pixel border.
  EXPECT_TRUE(form_->txtURL.get_has_frame());
  const Gtk::Border border = form_->txtURL.get_style_context()->get_border(Gtk::STATE_FLAG_NORMAL);
  EXPECT_EQ(border.get_left(), 1);
  EXPECT_EQ(border.get_right(), 1);
  EXPECT_EQ(border.get_top(), 1);
  EXPECT_EQ(border.get_bottom(), 1);

  // The slider: 50..100 at 85, steps of 1 and 10, marks below, no value drawn.
  auto adjustment = form_->barQ.get_adjustment();
  EXPECT_EQ(adjustment->get_lower(), 50);
  EXPECT_EQ(adjustment->get_upper(), 100);
  EXPECT_EQ(adjustment->get_value(), 85);
  EXPECT_EQ(adjustment->get_step_increment(), 1);
  EXPECT_EQ(adjustment->get_page_increment(), 10);
  EXPECT_EQ(adjustment->get_page_size(), 0);
  EXPECT_FALSE(form_->barQ.get_draw_value());
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(form_->barQ.gobj())),
            GTK_ORIENTATION_HORIZONTAL);
  EXPECT_TRUE(form_->barQ.get_style_context()->has_class("marks-after"));
  EXPECT_FALSE(form_->barQ.get_style_context()->has_class("marks-before"));
  gboolean warps = TRUE;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(form_->barQ.gobj())),
               "gtk-primary-button-warps-slider", &warps, nullptr);
  EXPECT_FALSE(warps);

  // The progress bar: hidden at 0 and never a tab stop.
  EXPECT_FALSE(form_->pbStat.get_visible());
  EXPECT_FALSE(form_->pbstat_box.get_visible());
  EXPECT_EQ(form_->pbStat.get_fraction(), 0);
  EXPECT_EQ(form_->progress_position(), 0);
  EXPECT_FALSE(form_->pbStat.get_can_focus());
  EXPECT_FALSE(form_->pbstat_box.get_can_focus());

  // No page is loaded into the web view at start: at most the empty page that
  // starts the engine's page process.
  const char* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(form_->WB.widget()));
  EXPECT_TRUE(shown == nullptr || std::string(shown) == "about:blank") << shown;
}

TEST_F(MainWindowTest, ProgressFollowsItsPosition) {
  struct Step {
    int position;
    double fraction;
  };
  for (const Step& s : {Step{10, 0.1}, Step{55, 0.55}, Step{100, 1.0}, Step{0, 0.0}}) {
    form_->SetProgress(s.position);
    EXPECT_EQ(form_->progress_position(), s.position);
    EXPECT_DOUBLE_EQ(form_->pbStat.get_fraction(), s.fraction);
  }
}

TEST_F(MainWindowTest, TextsUseTahomaOrAFontWithKoreanLetters) {
  const std::pair<const char*, Gtk::Widget*> texts[] = {
      {"lblQ", &form_->lblQ},
      {"Button1", form_->Button1.get_child()},
      {"btEnd", form_->btEnd.get_child()},
      {"txtURL", &form_->txtURL},
  };
  for (const auto& [name, widget] : texts) {
    SCOPED_TRACE(name);
    ASSERT_NE(widget, nullptr);
    const Pango::FontDescription font = widget->get_pango_context()->get_font_description();
    EXPECT_EQ(font.get_family().rfind("Tahoma,", 0), 0u) << font.get_family();
    EXPECT_FALSE(font.get_size_is_absolute());
    EXPECT_EQ(font.get_size(), 8 * Pango::SCALE);
    // Every letter the window shows has a glyph in the fonts picked.
    auto layout = widget->create_pango_layout("JPG 품질 : 85% 저장 종료 file:///");
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout->gobj()), 0);
  }
}

struct TabCase {
  const char* name;
  const char* start;  // where the focus is first
  bool backward;
  bool progress_shown;  // as during a capture
  bool save_disabled;   // as during a capture
  std::vector<std::string> visits;
};

TEST_F(MainWindowTest, TabVisitsTheControlsInOrder) {
  Activate();
  const TabCase cases[] = {
      {"forward", "btEnd", false, false, false, {"Button1", "txtURL", "barQ", "btEnd", "Button1"}},
      {"backward", "Button1", true, false, false, {"btEnd", "barQ", "txtURL", "Button1", "btEnd"}},
      {"forward with the progress bar shown",
       "btEnd",
       false,
       true,
       false,
       {"Button1", "txtURL", "barQ", "btEnd"}},
      {"forward with Save disabled",
       "btEnd",
       false,
       true,
       true,
       {"txtURL", "barQ", "btEnd", "txtURL"}},
      {"backward with Save disabled",
       "txtURL",
       true,
       true,
       true,
       {"btEnd", "barQ", "txtURL", "btEnd"}},
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.name);
    form_->pbStat.set_visible(c.progress_shown);
    form_->Button1.set_sensitive(!c.save_disabled);
    Settle();
    for (const auto& [name, widget] : Named()) {
      if (name == c.start) const_cast<Gtk::Widget*>(widget)->grab_focus();
    }
    ASSERT_EQ(FocusName(), c.start);
    // The hidden web view never takes the focus, not even when asked.
    gtk_widget_grab_focus(form_->WB.widget());
    ASSERT_EQ(FocusName(), c.start);
    std::vector<std::string> visits;
    for (size_t i = 0; i < c.visits.size(); ++i) {
      visits.push_back(c.backward ? TabTo(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK)
                                  : TabTo(GDK_KEY_Tab, GdkModifierType(0)));
    }
    EXPECT_EQ(visits, c.visits);
  }
}

std::string Caption(int value) { return "JPG 품질 : " + std::to_string(value) + "%"; }

TEST_F(MainWindowTest, LabelFollowsTheSliderAndFitsItsText) {
  const std::pair<int, const char*> cases[] = {{50, "JPG 품질 : 50%"},
                                               {100, "JPG 품질 : 100%"},
                                               {73, "JPG 품질 : 73%"},
                                               {85, "JPG 품질 : 85%"}};
  int width_at_50 = 0, width_at_100 = 0;
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    form_->barQ.set_value(value);
    Settle();
    EXPECT_EQ(form_->lblQ.get_text(), text);
    int w = 0, h = 0;
    form_->lblQ.get_layout()->get_pixel_size(w, h);
    EXPECT_EQ(form_->lblQ.get_allocated_width(), w);
    EXPECT_EQ(form_->lblQ.get_allocated_height(), h);
    if (value == 50) width_at_50 = w;
    if (value == 100) width_at_100 = w;
  }
  // The label grew for the third digit: it is sized to its text.
  EXPECT_GT(width_at_100, width_at_50);
}

struct SliderKeyCase {
  double start;
  guint key;
  double expected;
};

TEST_F(MainWindowTest, SliderKeysMoveByStepsAndPagesAndStopAtTheEnds) {
  Activate();
  form_->barQ.grab_focus();
  // Right, Down and Page Down raise the value; Left, Up and Page Up lower it,
  // as on every horizontal GTK scale.
  const SliderKeyCase cases[] = {
      {85, GDK_KEY_Right, 86},       {85, GDK_KEY_Left, 84},       {85, GDK_KEY_Down, 86},
      {85, GDK_KEY_Up, 84},          {85, GDK_KEY_Page_Down, 95},  {85, GDK_KEY_Page_Up, 75},
      {80, GDK_KEY_Page_Down, 90},   {80, GDK_KEY_Page_Up, 70},    {85, GDK_KEY_Home, 50},
      {85, GDK_KEY_End, 100},        {95, GDK_KEY_Page_Down, 100}, {92, GDK_KEY_Page_Down, 100},
      {90, GDK_KEY_Page_Down, 100},  {55, GDK_KEY_Page_Up, 50},    {58, GDK_KEY_Page_Up, 50},
      {60, GDK_KEY_Page_Up, 50},     {100, GDK_KEY_Right, 100},    {50, GDK_KEY_Left, 50},
      {100, GDK_KEY_Page_Down, 100}, {50, GDK_KEY_Page_Up, 50},
  };
  for (const SliderKeyCase& c : cases) {
    SCOPED_TRACE(std::string(gdk_keyval_name(c.key)) + " from " + std::to_string(int(c.start)));
    form_->barQ.set_value(c.start);
    SendKey(*form_, c.key);
    Settle();
    EXPECT_EQ(form_->barQ.get_value(), c.expected);
    EXPECT_EQ(form_->lblQ.get_text(), Caption(static_cast<int>(c.expected)));
  }
}

// Pointer input for real, through the X server: the window is at 0,0, so the
// client's coordinates are the screen's.
class SliderPointerTest : public MainWindowTest {
 protected:
  // The track's vertical middle and the thumb's ends, in screen coordinates.
  void Measure(int& track_y, int& thumb_start, int& thumb_end) {
    int left = 0, top = 0;
    ASSERT_TRUE(form_->barQ.translate_coordinates(form_->client, 0, 0, left, top));
    const Gdk::Rectangle track = form_->barQ.get_range_rect();
    track_y = top + track.get_y() + track.get_height() / 2;
    form_->barQ.get_slider_range(thumb_start, thumb_end);
    thumb_start += left;
    thumb_end += left;
  }
};

TEST_F(SliderPointerTest, ClickOnTheTrackPagesTowardsTheClick) {
  struct Case {
    double start;
    bool right;
    double expected;
  };
  for (const Case& c : {Case{85, true, 95}, Case{85, false, 75}, Case{95, true, 100},
                        Case{55, false, 50}, Case{60, true, 70}}) {
    SCOPED_TRACE(std::to_string(int(c.start)) + (c.right ? " right" : " left"));
    form_->barQ.set_value(c.start);
    Settle();
    int track_y = 0, thumb_start = 0, thumb_end = 0;
    Measure(track_y, thumb_start, thumb_end);
    const int x = c.right ? thumb_end + 12 : thumb_start - 12;
    ASSERT_TRUE(test::ClickAt(x, track_y, 1, PumpOnce));
    WaitUntil([&] { return form_->barQ.get_value() != c.start; }, 2s);
    Settle();
    EXPECT_EQ(form_->barQ.get_value(), c.expected);
    EXPECT_EQ(form_->lblQ.get_text(), Caption(static_cast<int>(c.expected)));
  }
}

TEST_F(SliderPointerTest, DraggingTheThumbGivesWholeValues) {
  std::vector<double> seen;
  form_->barQ.signal_value_changed().connect([&] { seen.push_back(form_->barQ.get_value()); });
  int track_y = 0, thumb_start = 0, thumb_end = 0;
  Measure(track_y, thumb_start, thumb_end);
  ASSERT_TRUE(test::DragBy((thumb_start + thumb_end) / 2, track_y, -61, 0, 20, 1, {}, PumpOnce));
  Settle();
  ASSERT_FALSE(seen.empty());
  for (double v : seen) EXPECT_EQ(v, std::round(v)) << "value " << v;
  EXPECT_LT(form_->barQ.get_value(), 85);
  EXPECT_EQ(form_->lblQ.get_text(), Caption(static_cast<int>(form_->barQ.get_value())));
}

TEST_F(MainWindowTest, ExitAndTheCloseRequestBothCloseTheWindow) {
  const std::pair<const char*, void (*)(TForm1&)> ways[] = {
      {"Exit button", [](TForm1& form) { form.btEnd.clicked(); }},
      {"close request", [](TForm1& form) { form.close(); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    if (!form_->get_visible()) {
      form_->show();
      ASSERT_EQ(WaitUntil([&] { return form_->get_mapped(); }, 5s), WaitOutcome::kDone);
    }
    close(*form_);
    WaitUntil([&] { return !form_->get_visible(); }, 2s);
    EXPECT_FALSE(form_->get_visible());
  }
}

TEST(SampleAddressTest, IsTheSamplePageBesideThePrograms) {
  const GCharPtr path(
      g_canonicalize_filename(TOLVANE_BINARY_DIR "/share/tolvane/sample.html", nullptr));
  ASSERT_TRUE(g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) << path.get();
  const GCharPtr uri(g_filename_to_uri(path.get(), nullptr, nullptr));
  EXPECT_EQ(SampleAddress(), uri.get());
  EXPECT_EQ(SampleAddress().rfind("file:///", 0), 0u);
}

TEST(MessageTitleTest, IsTheProgramNameUpToItsFirstDotCapitalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"tolvane", "Tolvane"}, {"/usr/bin/tolvane", "Tolvane"},    {"TOLVANE.EXE", "Tolvane"},
      {"my.app.bin", "My"},   {"./build/bin/tolvane", "Tolvane"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(DefaultTitle(path), title) << path;

  // The boxes the program shows carry it.
  SetProgramPath(TOLVANE_BINARY_DIR "/bin/tolvane");
  std::string shown_title;
  SetMessageHook([&](const std::string& title, const std::string&) { shown_title = title; });
  ShowMessage(nullptr, "저장이 완료되었습니다.");
  SetMessageHook(nullptr);
  EXPECT_EQ(shown_title, "Tolvane");
}

}  // namespace
}  // namespace tolvane
