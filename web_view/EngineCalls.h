#pragma once
// Calls into the view's page that the engine answers later: the program's
// page scripts, the user's code, snapshots. Each waits for its answer on the
// main loop within a limit; a page that does not answer in time loses its
// process, and a call into a page whose process has ended fails at once.

#include <chrono>
#include <string>

#include "base/GObjectPtr.h"
#include "base/MainLoopWait.h"
#include "base/Result.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;
typedef struct _GCancellable GCancellable;

namespace tolvane {

class LoadState;

// Whether the object a page script answered with has `name` true; false when
// the reply is no object or the field is missing.
bool ReplyFlag(JSCValue* reply, const char* name);

class ScriptArgs;
struct PageScript;

class EngineCalls {
 public:
  // `load` tells whether the page's process is there; `cancel` ends the
  // waits. Both must outlive this.
  EngineCalls(WebKitWebView* view, LoadState& load, CancelToken& cancel)
      : view_(view), load_(load), cancel_(cancel) {}
  EngineCalls(const EngineCalls&) = delete;
  EngineCalls& operator=(const EngineCalls&) = delete;

  // Calls the page script `script` with `args`, in a world of the program's
  // own, which the page's scripts cannot see or disturb.
  Result<GObjectPtr<JSCValue>> CallScript(const PageScript& script, const ScriptArgs& args,
                                          std::chrono::milliseconds limit);
  // The reply of a page script called with no arguments, as a number (kScript
  // error when it is not one).
  Result<double> CallScriptForNumber(const PageScript& script, std::chrono::milliseconds limit);
  // Runs `body` (the user's code) as an async function in the page's world.
  Result<GObjectPtr<JSCValue>> CallInPage(const std::string& body, std::chrono::milliseconds limit);
  // The view's visible content as the engine draws it.
  Result<CairoSurfacePtr> Snapshot(std::chrono::milliseconds limit);

  // Ends a page whose process no longer answers (a script that never returns
  // keeps it busy for good), so the next load gets a fresh process.
  void AbandonPage();

 private:
  // Runs `body` as an async function in the world named `world` (null: the
  // page's), with the parameter `args` holding the text `args` (none when
  // null).
  Result<GObjectPtr<JSCValue>> CallFunction(const std::string& body, const char* args,
                                            const char* world, std::chrono::milliseconds limit);
  // Starts an engine call and waits for its reply.
  template <typename T, typename Start, typename Finish>
  Result<T> CallEngine(Start start, Finish finish, std::chrono::milliseconds limit,
                       Error (*failed)(std::string detail), Error (*timed_out)(std::string detail));
  // Waits for the reply to an engine call (`done`) within `limit`; fails with
  // what ended the wait instead, if anything did.
  Status AwaitReply(const bool& done, GCancellable* call, std::chrono::milliseconds limit,
                    Error (*timed_out)(std::string detail));
  // The error for a call the engine answered with a failure.
  Error FailedReply(Error error);

  WebKitWebView* view_;
  LoadState& load_;
  CancelToken& cancel_;
};

}  // namespace tolvane
