#include "app/Unit1.h"

#include <glibmm/miscutils.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

#include "app/ControlRects.h"
#include "capture/NameRule.h"
#include "capture/PageCapture.h"
#include "platform/BmpImage.h"
#include "platform/MessageBox.h"
#include "platform/WindowMove.h"
#include "resources/Resources.h"
#include "window_shape/WindowRegion.h"

namespace tolvane {

TForm1* Form1 = nullptr;

namespace {

// A control's place from the table of control rectangles. The label's box and
// the progress bar's box take their contents' size.
enum class Size { kFromTable, kOwn };
struct Placement {
  Gtk::Widget* widget;
  ControlRect rect;
  Size size = Size::kFromTable;
};

// Classic, compact controls at the sizes of the window's layout, in Tahoma
// where it is installed and a font with Korean letters otherwise.
constexpr const char* kStyleSheet = R"css(
#tolvane-main, #tolvane-main * {
  font-family: Tahoma, "NanumGothic", "NanumBarunGothic", "Noto Sans CJK KR", sans-serif;
  font-size: 8pt;
}
#tolvane-main button {
  min-height: 0; min-width: 0; padding: 0 4px;
  /* The theme's drop shadow would reach past the button's box onto the skin. */
  box-shadow: inset 0 1px rgba(255, 255, 255, 0.8);
}
#txtURL {
  min-height: 0; padding: 0 3px; border: 1px solid #7f9db9; border-radius: 0;
  box-shadow: none; background-color: #ffffff;
}
#pbStat trough, #pbStat progress { min-height: 15px; min-width: 0; border-radius: 0; }
#barQ { padding: 0; margin: 0; }
#barQ slider {
  min-width: 9px; min-height: 16px; margin: -7px 0;
  background-image: none; background-color: #ffffff;
  border: 1px solid #5a7fa8; border-radius: 2px; box-shadow: none;
}
#barQ slider:hover { background-color: #eef4fb; }
#barQ trough { min-height: 4px; margin: 0 4px; }
#barQ mark indicator { min-height: 4px; }
#barQ marks.bottom { margin-top: 2px; }
)css";

}  // namespace

void FittedProgressBar::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // The size request (set by the window) is applied on top of this.
  minimum = natural = 0;
}

std::string QualityCaption(int position) {
  return std::string(kQualityPrefix) + std::to_string(position) + "%";
}

TForm1::TForm1(const std::string& default_address)
    : lblQ(QualityCaption(85)),
      Button1("저장"),
      barQ(Gtk::Adjustment::create(85, 50, 100, 1, 10, 0), Gtk::ORIENTATION_HORIZONTAL),
      btEnd("종료") {
  set_name("tolvane-main");
  set_title(kCaption);
  set_decorated(false);
  set_resizable(false);
  set_default_size(kClientWidth, kClientHeight);
  set_size_request(kClientWidth, kClientHeight);
  move(0, 0);
  const auto icons = LoadWindowIcons();
  set_icon_list(icons);
  Gtk::Window::set_default_icon_list(icons);

  ApplyStyle();
  PlaceControls();

  Image1.signal_button_press_event().connect(sigc::mem_fun(*this, &TForm1::Image1MouseDown));
  barQ.signal_change_value().connect(sigc::mem_fun(*this, &TForm1::PageSlider), false);
  barQ.signal_value_changed().connect(sigc::mem_fun(*this, &TForm1::barQChange));
  btEnd.signal_clicked().connect(sigc::mem_fun(*this, &TForm1::btEndClick));
  Button1.signal_clicked().connect(sigc::mem_fun(*this, &TForm1::Button1Click));

  txtURL.set_text(default_address);
  FormCreate();

  show_all_children();
  pbStat.hide();
  txtURL.grab_focus();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::ApplyStyle() {
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kStyleSheet);
  Gtk::StyleContext::add_provider_for_screen(get_screen(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // A click on the slider's track beside the thumb moves it by a page.
  Gtk::Settings::get_default()->property_gtk_primary_button_warps_slider() = false;
}

void TForm1::PlaceControls() {
  client.set_size(kClientWidth, kClientHeight);
  add(client);

  // The skin picture, from the program's resources.
  const std::string bmp = ReadResource(kSkinResource);
  auto decoded =
      DecodeBmp32(reinterpret_cast<const unsigned char*>(bmp.data()), bmp.size());
  if (decoded.ok()) {
    skin_ = std::move(decoded).value();
    image1_picture.set(Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
        cairo_surface_reference(skin_.get()), /*has_reference=*/true)));
  }
  Image1.add(image1_picture);
  Image1.set_size_request(kImage1Rect.width, kImage1Rect.height);

  lblq_box.set_visible_window(false);
  lblq_box.add(lblQ);

  txtURL.set_name("txtURL");
  txtURL.set_has_frame(true);
  barQ.set_name("barQ");
  barQ.set_draw_value(false);
  barQ.set_digits(0);
  // Whole positions only, also while the thumb is dragged (the quality is an
  // integer; set_digits rounds only when the value is drawn).
  barQ.set_round_digits(0);
  for (int mark = 50; mark <= 100; mark += 5) barQ.add_mark(mark, Gtk::POS_BOTTOM, "");
  pbStat.set_name("pbStat");
  pbStat.set_fraction(0);
  pbstat_box.set_visible_window(false);
  pbstat_box.add(pbStat);
  // The box is there only while the bar is: a hidden bar leaves the picture
  // under it free to be pressed.
  pbStat.signal_show().connect([this] { pbstat_box.show(); });
  pbStat.signal_hide().connect([this] { pbstat_box.hide(); });

  // Added lowest first: the order is also the stacking order.
  Gtk::Widget* wb = Glib::wrap(WB.widget());
  const Placement placements[] = {
      {&Image1, kImage1Rect}, {&lblq_box, kLblQRect, Size::kOwn}, {wb, kWBRect},
      {&Button1, kButton1Rect}, {&txtURL, kTxtURLRect}, {&barQ, kBarQRect},
      {&btEnd, kBtEndRect}, {&pbstat_box, kPbStatRect, Size::kOwn},
  };
  for (const auto& p : placements) {
    if (p.size == Size::kFromTable) p.widget->set_size_request(p.rect.width, p.rect.height);
    client.put(*p.widget, p.rect.left, p.rect.top);
  }
  pbStat.set_size_request(kPbStatRect.width, kPbStatRect.height);
  txtURL.set_width_chars(1);

  // Tab order: the browser, Save, the address box, the slider, Exit; the
  // progress bar takes no focus.
  tab_order_ = {wb, &Button1, &txtURL, &barQ, &btEnd};
  client.set_focus_chain(tab_order_);
}

void TForm1::FormCreate() {
  if (!skin_) return;
  const Rgb key = PixelAt(skin_.get(), 0, 0);
  SetWindowRgn(GTK_WIDGET(gobj()), BuildWindowRegion(skin_.get(), key), Redraw::kYes);
}

bool TForm1::Image1MouseDown(GdkEventButton* event) {
  BeginCaptionMove(gobj(), reinterpret_cast<GdkEvent*>(event));
  return true;
}

bool TForm1::PageSlider(Gtk::ScrollType scroll, double) {
  // GTK stops a page move at the first mark it passes, which with a mark
  // every 5 would make every page 5; a page here is the whole page step,
  // stopping only at the ends. Keys and clicks on the track both come here:
  // Page Up (like Up and Left) lowers the value and Page Down raises it, as
  // on every horizontal GTK scale; a click beside the thumb pages towards
  // the click.
  double delta = 0;
  if (scroll == Gtk::SCROLL_PAGE_FORWARD) {
    delta = barQ.get_adjustment()->get_page_increment();
  } else if (scroll == Gtk::SCROLL_PAGE_BACKWARD) {
    delta = -barQ.get_adjustment()->get_page_increment();
  } else {
    return false;  // the toolkit's own handling
  }
  auto adjustment = barQ.get_adjustment();
  barQ.set_value(std::clamp(adjustment->get_value() + delta, adjustment->get_lower(),
                            adjustment->get_upper()));
  return true;
}

void TForm1::barQChange() {
  lblQ.set_text(QualityCaption(static_cast<int>(barQ.get_value())));
}

void TForm1::SetProgress(int position) {
  progress_position_ = position;
  pbStat.set_fraction(position / 100.0);
}

void TForm1::AbortCapture() {
  if (capturing_) WB.cancel_token().Cancel();
}

void TForm1::btEndClick() {
  AbortCapture();
  close();
}

bool TForm1::on_key_press_event(GdkEventKey* event) {
  // The web view sits outside the visible area and usually holds no page; the
  // engine keeps a Tab it gets then (there is no page to pass it on), so the
  // window moves the focus on itself.
  const bool tab = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab ||
                   event->keyval == GDK_KEY_KP_Tab;
  Gtk::Widget* focus = get_focus();
  if (tab && focus != nullptr && focus->gobj() == WB.widget()) {
    const bool backward =
        event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
    TabFromWebView(!backward);
    return true;
  }
  return Gtk::Window::on_key_press_event(event);
}

void TForm1::TabFromWebView(bool forward) {
  const int count = static_cast<int>(tab_order_.size());
  for (int step = 1; step < count; ++step) {
    // tab_order_[0] is the web view.
    Gtk::Widget* next = tab_order_[forward ? step : count - step];
    if (next->get_visible() && next->is_sensitive() && next->get_can_focus()) {
      next->grab_focus();
      return;
    }
  }
}

bool TForm1::on_delete_event(GdkEventAny*) {
  AbortCapture();
  return false;  // close at once
}

void TForm1::Button1Click() {
  // One capture at a time; a second Save while one runs does nothing.
  if (capturing_) return;
  const std::optional<std::string> chosen = dlgSave.Execute(*this);
  if (!chosen) {
    ShowMessage(this, kCancelMessage);
    return;
  }
  const std::string fileName = ApplyJpgNameRule(*chosen);
  // The next Save opens where this one saved.
  dlgSave.set_initial_dir(Glib::path_get_dirname(fileName));
  runWB(txtURL.get_text(), fileName);
}

void TForm1::runWB(const std::string& address, const std::string& fileName) {
  capturing_ = true;
  Button1.set_sensitive(false);
  // Shown now, at 10 from the capture's first step on, before anything is drawn.
  pbStat.show();

  CaptureCallbacks callbacks;
  callbacks.progress = [this](int position) { SetProgress(position); };
  callbacks.quality = [this] { return static_cast<int>(barQ.get_value()); };
  CaptureOptions options;
  options.load_limit = load_limit_;
  auto result = CapturePage(WB, address, fileName, callbacks, options);

  capturing_ = false;
  Button1.set_sensitive(true);
  if (!result.ok() && result.error().kind == ErrorKind::kCancelled) return;  // closing

  const std::string first_line = "파일명 : " + fileName + "\r\n";
  if (result.ok()) {
    ShowMessage(this, first_line + kDoneMessage);
  } else {
    ShowMessage(this, first_line + "저장하지 못했습니다. " + result.error().Describe());
  }
  pbStat.hide();
  SetProgress(0);
}

}  // namespace tolvane
