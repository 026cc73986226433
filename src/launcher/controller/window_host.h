// What the launcher's controller and bridge need from the window that shows the pages.
//
// The controller stays headless: it posts events, navigates and asks for window actions only
// through this interface. The window shell implements it on GTK and WebKitGTK; tests use a
// fake that records every call and runs dispatched tasks when the test says so.
//
// Threads: dispatchToUi may be called from any thread; every other operation only on the UI
// thread (usually from inside a dispatched task). The host outlives every thread that may
// call it: the launcher joins its threads before the host goes away.
//
//   auto show = [](WindowHost& host, std::string script) {  // any thread
//     host.dispatchToUi([&host, script] { host.evaluateScript(script); });  // on the UI thread
//   };
#pragma once

#include <functional>
#include <string>

namespace mirel::launcher {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Any thread. Runs `task` later on the UI thread, after every task handed over before it;
  // never inside this call, even when called on the UI thread. Tasks handed over after the
  // window has closed are dropped. The task runs inside the shell's thread guard.
  virtual void dispatchToUi(std::function<void()> task) = 0;

  // UI thread. Evaluates `script` in the page currently shown; nothing happens without one.
  virtual void evaluateScript(const std::string& script) = 0;

  // UI thread. Shows the page named `page` (a name of launcher/pages.h) from the folder of the
  // pages; any other name shows the main page.
  virtual void navigateToPage(const std::string& page) = 0;

  // UI thread. Window commands of the pages.
  virtual void minimize() = 0;
  virtual void beginDrag() = 0;  // the system moves the window with the pointer
  virtual void close() = 0;      // as if the user closed the window: the launcher shuts down

  // UI thread. Makes the web view's default background transparent; harmless when repeated.
  virtual void makeBackgroundTransparent() = 0;

  // UI thread. Shows `folder` in the desktop's file manager; false when nothing could be
  // started (or the host has no desktop).
  virtual bool openFolder(const std::string& /*folder*/) { return false; }

  // UI thread. After a self-update: starts the launcher anew and closes this one. False when
  // the new process could not be started (the window stays open).
  virtual bool restartLauncher() = 0;
};

}  // namespace mirel::launcher
