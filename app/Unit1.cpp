#include "app/Unit1.h"

#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

#include "app/ControlRects.h"
#include "app/Messages.h"
#include "app/NameRule.h"
#include "app/SuggestedName.h"
#include "app/WindowRegion.h"
#include "capture/PageCapture.h"
#include "capture/RenderViewToJpeg.h"
#include "codec/AtomicFile.h"
#include "codec/JpegEncoder.h"
#include "codec/PictureFormat.h"
#include "platform/BmpImage.h"
#include "platform/MessageBox.h"
#include "platform/WindowMove.h"
#include "resources/Resources.h"
#include "web_view/Sandbox.h"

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

// The X display the window is on, when the engine's sandbox is on and a page
// process inside it could not reach that display (its socket file is not in
// /tmp/.X11-unix, as once /tmp was cleaned under a running server, or the
// server lives in another /tmp): the engine's launcher would end the whole
// program at the first page process. The sandbox is given the display that
// DISPLAY names; the window's is checked when it is that one.
std::optional<std::string> DisplayOutOfSandboxReach() {
  const char* display = g_getenv("DISPLAY");
  GdkDisplay* shown = gdk_display_get_default();
  if (display == nullptr || shown == nullptr ||
      g_strcmp0(display, gdk_display_get_name(shown)) != 0) {
    return std::nullopt;
  }
  if (!SandboxAvailable() || SandboxReachesDisplay()) return std::nullopt;
  return std::string(display);
}

}  // namespace

void FittedProgressBar::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // The size request (set by the window) is applied on top of this.
  minimum = natural = 0;
}

std::string QualityCaption(int position) {
  return std::string(messages::kQualityPrefix) + std::to_string(position) + "%";
}

TForm1::TForm1(const std::string& default_address)
    : lblQ(QualityCaption(kDefaultQuality)),
      Button1(messages::kSaveLabel),
      barQ(Gtk::Adjustment::create(kDefaultQuality, 50, 100, 1, 10, 0),
           Gtk::ORIENTATION_HORIZONTAL),
      btEnd(messages::kExitLabel) {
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
  ConnectDesktopBehaviour();
  FormCreate();

  show_all_children();
  pbStat.hide();
  txtURL.grab_focus();
  display_out_of_reach_ = DisplayOutOfSandboxReach();
  WarmEngine();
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
  auto decoded = DecodeBmp32(reinterpret_cast<const unsigned char*>(bmp.data()), bmp.size());
  if (decoded.ok()) {
    skin_ = std::move(decoded).value();
    image1_picture.set(Cairo::RefPtr<Cairo::Surface>(
        new Cairo::Surface(cairo_surface_reference(skin_.get()), /*has_reference=*/true)));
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
  // The view is never seen, also while a capture makes it larger than the
  // space left of the window: drawn transparent, it is still drawn, and the
  // engine goes on rendering its page (intersection observers, animation
  // frames), as it stops doing for a view wholly outside the window.
  wb->set_opacity(0);
  const Placement placements[] = {
      {&Image1, kImage1Rect}, {&lblq_box, kLblQRect, Size::kOwn},
      {wb, kWBRect},          {&Button1, kButton1Rect},
      {&txtURL, kTxtURLRect}, {&barQ, kBarQRect},
      {&btEnd, kBtEndRect},   {&pbstat_box, kPbStatRect, Size::kOwn},
  };
  for (const auto& p : placements) {
    if (p.size == Size::kFromTable) p.widget->set_size_request(p.rect.width, p.rect.height);
    // The view is out of the lists assistive technology reads.
    if (p.widget == wb) {
      client.PutUnlisted(*p.widget, p.rect.left, p.rect.top);
    } else {
      client.put(*p.widget, p.rect.left, p.rect.top);
    }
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
  const std::string caption = QualityCaption(static_cast<int>(barQ.get_value()));
  lblQ.set_text(caption);
  // A screen reader names the slider by its caption.
  barQ.get_accessible()->set_name(caption);
}

void TForm1::OpenAddress(const std::string& address) {
  txtURL.set_text(address);
  txtURL.set_position(-1);
}

void TForm1::SetProgress(int position) {
  progress_position_ = position;
  pbStat.set_fraction(position / 100.0);
}

void TForm1::AbortCapture() {
  if (!capturing()) return;
  activity_ = Activity::kClosing;
  WB.cancel_token().Cancel();
}

void TForm1::CancelCapture() {
  // The clean-up after a capture, and closing, are not cut short.
  if (activity_ != Activity::kCapturing) return;
  activity_ = Activity::kCancelling;
  WB.cancel_token().Cancel();
}

void TForm1::EndCancelledCapture() {
  WB.cancel_token().Reset();
  // The capture stopped before it was done with the page, so it did not take
  // the view off it: a page left loading could otherwise take over the next
  // capture.
  WB.LeavePage();
  if (activity_ == Activity::kClosing) return;
  pbStat.hide();
  SetProgress(0);
}

void TForm1::btEndClick() {
  AbortCapture();
  close();
}

void TForm1::ConnectDesktopBehaviour() {
  // The web view lies outside the visible area: the keyboard focus passes it
  // by, so Tab never lands on something the user cannot see.
  gtk_widget_set_can_focus(WB.widget(), FALSE);

  txtURL.signal_activate().connect(sigc::mem_fun(*this, &TForm1::txtURLActivate));
  // Before the address box's own handler, which would insert the text where
  // it was dropped.
  txtURL.signal_drag_data_received().connect(sigc::mem_fun(*this, &TForm1::txtURLDragDataReceived),
                                             false);
  // The box takes text (its own targets) and lists of addresses.
  auto targets = txtURL.drag_dest_get_target_list();
  if (targets) targets->add_uri_targets(0);

  // Names for assistive technology: the address box's caption is part of the
  // skin picture, so it is given here; the slider is named and labelled by
  // the label beside it, which also reads its value; the progress bar says
  // what it follows.
  txtURL.get_accessible()->set_name(messages::kAddressName);
  auto slider = barQ.get_accessible();
  auto caption = lblQ.get_accessible();
  slider->set_name(lblQ.get_text());
  slider->add_relationship(Atk::RELATION_LABELLED_BY, caption);
  caption->add_relationship(Atk::RELATION_LABEL_FOR, slider);
  pbStat.get_accessible()->set_name(messages::kProgressName);
}

void TForm1::WarmEngine() {
  if (display_out_of_reach_) return;
  // An empty page starts the engine's page process; the view shows nothing
  // and the first capture's page goes into that process instead of waiting
  // for a new one. A capture started first makes this unnecessary.
  Glib::signal_idle().connect_once([this] {
    if (!capturing()) (void)WB.Navigate("about:blank");
  });
}

void TForm1::ClearLeftData() {
  // A capture that began meanwhile clears the data itself, before its load.
  // The page is left first (the capture only started leaving it): what it
  // still runs could add data after the clearing.
  if (activity_ == Activity::kIdle) (void)WB.ForgetPage();
}

void TForm1::WaitForWarmEngine() {
  // A capture's load must not overlap the empty page's: the view would take
  // that page for the capture's. It takes a moment, once, at most.
  constexpr std::chrono::milliseconds kWarmLimit{3000};
  WaitUntil(
      [this] {
        const ReadyState state = WB.load().ready_state();
        return (state != ReadyState::kLoading && state != ReadyState::kInteractive) ||
               WB.load().error().has_value();
      },
      kWarmLimit, &WB.cancel_token());
}

bool TForm1::on_key_press_event(GdkEventKey* event) {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_s) {
    Button1Click();
    return true;
  }
  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_q) {
    btEndClick();
    return true;
  }
  if (modifiers == 0 && event->keyval == GDK_KEY_Escape) {
    // Only a running capture answers Escape; otherwise it does nothing.
    CancelCapture();
    return true;
  }
  return Gtk::Window::on_key_press_event(event);
}

void TForm1::txtURLActivate() { Button1Click(); }

void TForm1::txtURLDragDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                    const Gtk::SelectionData& data, guint, guint time) {
  // A dropped address replaces the whole address, wherever it lands.
  std::string address;
  const std::vector<Glib::ustring> uris = data.get_uris();
  if (!uris.empty()) {
    address = uris.front();
  } else {
    // Text: its first line that holds anything.
    const std::string text = data.get_text();
    size_t start = 0;
    while (start < text.size() && address.empty()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const auto first = line.find_first_not_of(" \t");
      if (first != std::string::npos) {
        address = line.substr(first, line.find_last_not_of(" \t") - first + 1);
      }
      start = end + 1;
    }
  }
  if (!address.empty()) {
    txtURL.set_text(address);
    txtURL.set_position(-1);
  }
  context->drag_finish(!address.empty(), false, time);
  g_signal_stop_emission_by_name(txtURL.gobj(), "drag-data-received");
}

bool TForm1::on_delete_event(GdkEventAny*) {
  AbortCapture();
  return false;  // close at once
}

void TForm1::Button1Click() {
  // One capture at a time; a second Save while one runs does nothing.
  if (capturing()) return;
  if (display_out_of_reach_) {
    ShowMessage(this, messages::DisplayOutOfEngineReach(*display_out_of_reach_));
    return;
  }
  const std::optional<std::string> chosen =
      dlgSave.Execute(*this, NameFromAddress(txtURL.get_text()));
  if (!chosen) {
    ShowMessage(this, messages::NoFileChosen());
    return;
  }
  const std::string fileName = ApplySaveNameRule(*chosen);
  // The next Save opens where this one saved.
  dlgSave.set_initial_dir(Glib::path_get_dirname(fileName));
  runWB(txtURL.get_text(), fileName);
}

Status TForm1::CaptureToFile(const std::string& address, const std::string& fileName,
                             const CaptureOptions& options) {
  const ProgressFn progress = [this](int position) { SetProgress(position); };
  PageCapture capture(WB, options, progress);
  TOLVANE_TRY(capture.Enlarge(address));
  // The slider's position once the page has been measured: it stays usable
  // while the page loads.
  const int quality = static_cast<int>(barQ.get_value());
  const PictureFormat format = FormatOfName(fileName);
  const int height = WB.sizer().Height();
  const int width = WB.sizer().Width();
  const int scale = WB.sizer().ScaleFactor();
  const bool view_is_picture =
      capture.report().width == width * scale && capture.report().height == height * scale;
  if (format == PictureFormat::kJpeg && view_is_picture) {
    TOLVANE_TRY(RenderViewToJpeg(&WB, fileName, height, width, height, width, quality, progress));
  } else {
    // A name the user ended in .png (the picture kept exactly, at any height
    // the memory allows), or a fluid page wider than the view (drawn in
    // columns): the capture draws the picture.
    const PageBitmap picture = TOLVANE_TRY(capture.Draw());
    const auto bytes = TOLVANE_TRY(EncodePicture(picture, format, quality));
    TOLVANE_TRY(WriteFileReplacing(fileName, bytes.data(), bytes.size()));
    SetProgress(95);
  }
  capture.Restore();
  return Ok{};
}

void TForm1::runWB(const std::string& address, const std::string& fileName) {
  activity_ = Activity::kCapturing;
  Button1.set_sensitive(false);
  // Shown now, at 10 from the capture's first step on, before anything is drawn.
  pbStat.show();

  CaptureOptions options;
  options.load_limit = load_limit_;
  // A page whose layout follows the view's width is laid out, measured and
  // drawn at a reader's width; one of fixed width in the view as it waits.
  options.viewport_width = kReaderViewWidth;
  options.viewport_height = kReaderViewHeight;
  options.window_view_width = kWBRect.width;
  options.window_view_height = kWBRect.height;
  // A PNG picture has no side limit of its own, only the memory's.
  options.max_side = MaxSideFor(FormatOfName(fileName));
  // Read once the page has loaded; the view leaves it when the capture ends.
  std::string http_error;
  options.prepare = [&http_error](WebView& wb) -> Status {
    if (wb.load().http_status() >= 400) http_error = wb.load().DescribeHttpStatus();
    return Ok{};
  };
  WaitForWarmEngine();
  const Status result = CaptureToFile(address, fileName, options);

  const bool cancelled = !result.ok() && result.error().kind == ErrorKind::kCancelled;
  const bool by_user = activity_ == Activity::kCancelling;
  if (activity_ != Activity::kClosing) activity_ = Activity::kFinishing;
  if (by_user) {
    if (cancelled) {
      EndCancelledCapture();
    } else {
      // Escape came too late to stop it: the picture is written and reported.
      WB.cancel_token().Reset();
    }
  }
  activity_ = activity_ == Activity::kClosing ? Activity::kClosed : Activity::kIdle;
  Button1.set_sensitive(true);
  if (cancelled) return;  // by the user, or closing

  // While the user reads the message, the website data the page left is
  // cleared, which the next Save's load would otherwise wait for first (a
  // slot of the window's own goes with the window).
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TForm1::ClearLeftData));
  // A server that answered with an error page: that page is the picture, and
  // the message says what it is.
  ShowMessage(this, result.ok() ? messages::Saved(fileName, http_error)
                                : messages::NotSaved(fileName, result.error()));
  pbStat.hide();
  SetProgress(0);
}

}  // namespace tolvane
