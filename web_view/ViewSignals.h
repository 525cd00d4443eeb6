#pragma once
// The engine's signals of one view: its reports of the load go to the
// view's LoadState, and what a page asks of the user (dialogs, permissions,
// new windows, downloads) is answered at once, since a capture has nobody to
// ask; PageLogin answers HTTP authentication. Connected while this lives.

#include <vector>

#include "base/GObjectPtr.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebResource WebKitWebResource;

namespace tolvane {

class LoadState;

class ViewSignals {
 public:
  // `load` receives the reports; it must outlive this.
  ViewSignals(WebKitWebView* view, LoadState& load);
  ~ViewSignals() { Disconnect(); }
  ViewSignals(const ViewSignals&) = delete;
  ViewSignals& operator=(const ViewSignals&) = delete;

  // No report reaches the load state from now on; once is enough.
  void Disconnect();

  // How many page processes of every view of this program have ended so
  // far, for any reason (a crash, the memory limit, ended by the program);
  // the engine starts a new one for the next load.
  static long ProcessesEnded();

 private:
  struct Handlers;

  WebKitWebView* view_;
  LoadState& load_;
  // The resources still loading, whose ends are connected to this: the
  // engine may end them (fail them, as the view goes) after this is gone.
  std::vector<GObjectPtr<WebKitWebResource>> loading_;
};

}  // namespace tolvane
