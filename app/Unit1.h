#pragma once
// The main window: a borderless, skinned window with the address box, the
// quality slider and its label, Save and Exit, a progress bar, and the web
// view that captures pages, hidden to the left of the visible area.

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/layout.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scale.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/window.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/ClientArea.h"
#include "app/SaveDialog.h"
#include "base/GObjectPtr.h"
#include "capture/PageCapture.h"
#include "web_view/WebView.h"

namespace tolvane {

// The program's name on the desktop: its application id, which is also the
// desktop entry's and the icon's name, and the window's class.
inline constexpr const char* kApplicationId = "org.tolvane.Tolvane";
inline constexpr const char* kWindowClass = "Tolvane";

// The window's caption: the program's name.
inline constexpr const char* kCaption = "Tolvane";

// "JPG 품질 : 85%" for 85.
std::string QualityCaption(int position);

// A progress bar exactly as wide as its size request: GTK's own minimum bar
// width (150 pixels, a style property that CSS may no longer set) is wider
// than the space the window gives it.
class FittedProgressBar : public Gtk::ProgressBar {
 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
};

class TForm1 : public Gtk::Window {
 public:
  // `default_address` is the page the address box offers at start.
  explicit TForm1(const std::string& default_address);
  ~TForm1() override;

  // The controls, named as everywhere else in the program.
  ClientArea client;     // the client area; children sit at their positions
  Gtk::EventBox Image1;  // the skin picture; pressing on it moves the window
  Gtk::Image image1_picture;
  Gtk::EventBox lblq_box;  // takes the label's presses so they never move the window
  Gtk::Label lblQ;
  WebView WB;
  Gtk::Button Button1;
  Gtk::Entry txtURL;
  Gtk::Scale barQ;
  Gtk::Button btEnd;
  Gtk::EventBox pbstat_box;
  FittedProgressBar pbStat;
  SaveDialog dlgSave;

  // Handlers.
  void FormCreate();
  bool Image1MouseDown(GdkEventButton* event);
  void barQChange();
  void btEndClick();
  void Button1Click();
  // Enter in the address box: the same as a click on Save.
  void txtURLActivate();
  // A text or a list of addresses dropped on the address box.
  void txtURLDragDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                              const Gtk::SelectionData& data, guint info, guint time);
  void runWB(const std::string& address, const std::string& fileName);

  // The progress bar's position, 0 to 100.
  void SetProgress(int position);
  int progress_position() const { return progress_position_; }
  // True from Save's capture until its message: while the window captures,
  // is cancelled or closes during a capture.
  bool capturing() const { return activity_ != Activity::kIdle && activity_ != Activity::kClosed; }
  // Ends the running capture, if any, with nothing written (Escape).
  void CancelCapture();
  // An address handed over by a later launch of the program: it replaces the
  // address in the box.
  void OpenAddress(const std::string& address);

  // How long a page may take to load (60 s unless changed).
  void set_load_limit(std::chrono::milliseconds limit) { load_limit_ = limit; }

 protected:
  bool on_delete_event(GdkEventAny* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  void PlaceControls();
  void ApplyStyle();
  // Keyboard, drag and drop, accessible names: what the desktop expects of
  // the controls beyond their layout.
  void ConnectDesktopBehaviour();
  // Starts the engine's page process while the window is idle, so that the
  // first capture does not wait for it.
  void WarmEngine();
  // Waits for that page, if it is still loading, before a capture loads its own.
  void WaitForWarmEngine();
  // Clears the website data a finished capture's page left, while the window
  // is idle.
  void ClearLeftData();
  // Moves the slider by a whole page for the page keys and track clicks.
  bool PageSlider(Gtk::ScrollType scroll, double value);
  // The capture's steps with the window's own last one: the page enlarged in
  // WB, drawn and written by RenderViewToJpeg (or, for a name ending in
  // .png, drawn and written as PNG), the view's size given back.
  Status CaptureToFile(const std::string& address, const std::string& fileName,
                       const CaptureOptions& options);
  // Ends a capture that is waiting, so the program can close.
  void AbortCapture();
  // After a capture the user cancelled: the view leaves what it had begun to
  // load, and the window is idle again.
  void EndCancelledCapture();

  CairoSurfacePtr skin_;
  std::vector<Gtk::Widget*> tab_order_;
  // What the window is doing, as far as a capture goes.
  enum class Activity {
    kIdle,
    kCapturing,   // the capture runs; Escape cancels it
    kCancelling,  // Escape cancelled it; the capture is ending
    kFinishing,   // the capture has ended; its clean-up is not cut short
    kClosing,     // Exit or closing ended the capture; the window closes after it
    kClosed,      // the capture has ended and the window is closing
  };
  Activity activity_ = Activity::kIdle;
  // The window's X display, when the engine's sandboxed page process could
  // not reach it: Save says so instead of capturing, and the engine's page
  // process is never started (its launcher would end the program).
  std::optional<std::string> display_out_of_reach_;
  int progress_position_ = 0;
  std::chrono::milliseconds load_limit_{60000};
};

// The one main window.
extern TForm1* Form1;

}  // namespace tolvane
