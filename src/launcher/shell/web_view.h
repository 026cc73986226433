// The one web view the launcher shows its pages in (WebKitGTK 4.1), with exactly the
// operations the launcher uses: create inside the main window, set the title, bind a
// function for the pages, add a script run at the start of every document, navigate,
// evaluate, dispatch to the UI thread, make the default background transparent, terminate
// and destroy.
//
// Locked down on creation: developer extras, context menu, new windows and permission
// requests are off; file URLs may not read other files nor reach other origins; every
// navigation that is not a file inside the pages' folder is refused. The bound function is
// the pages' only way to the native side: no other script message handler exists. When the
// page's web process ends unexpectedly (a crash, its memory limit) the page is loaded once
// more, so the window does not stay blank; a second such end leaves it (no crash loop).
//
// UI thread only, except dispatch (any thread). Owned by the launcher's shell; destroying it
// destroys the widget.
//
//   auto open = [](GtkWindow* window, UiTaskQueue& queue) {
//     auto view = WebView::create(window, "/opt/mirel/ui", queue);
//     view->bind("mirelPost", [](const std::string&) { return std::string("null"); });
//     view->addInitScript("window.MIREL = {};");
//     view->navigate("file:///opt/mirel/ui/login.html");
//     return view;
//   };
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/shell/ui_task_queue.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace mirel::launcher::shell {

class WebView {
 public:
  // Receives the JSON text of the call's argument list; returns the JSON text the page's
  // promise resolves with.
  using BoundFunction = std::function<std::string(const std::string& argumentsJson)>;

  // Creates the view as the only child of `window`, filling it. `uiRoot` (canonical) is the
  // only folder pages may come from. Null when WebKitGTK cannot create a view.
  static std::unique_ptr<WebView> create(GtkWindow* window, std::filesystem::path uiRoot,
                                         UiTaskQueue& queue);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void setTitle(const std::string& title);
  // Makes window.<name>(...) post its arguments as JSON and return a promise resolved with
  // the function's result. One name per view; a second bind is ignored.
  void bind(const std::string& name, BoundFunction function);
  // Runs `script` at the creation of every later document, before the page's own scripts.
  void addInitScript(const std::string& script);
  void navigate(const std::string& url);
  void evaluate(const std::string& script);
  // Any thread; see UiTaskQueue::post.
  void dispatch(std::function<void()> task);
  // True once the default background is transparent.
  bool makeBackgroundTransparent();
  // Ends the page's web process; the view shows nothing afterwards.
  void terminate();

  GtkWidget* widget() const;
  const std::filesystem::path& uiRoot() const { return uiRoot_; }
  // Navigations refused so far (for the window's tests and diagnostics).
  int refusedNavigations() const { return refusedNavigations_; }

 private:
  WebView(WebKitWebView* view, WebKitUserContentManager* content, GtkWindow* window,
          std::filesystem::path uiRoot, UiTaskQueue& queue);
  void connectSignals();

  static int onDecidePolicy(WebKitWebView*, void* decision, int type, void* self);
  static int onScriptMessage(WebKitUserContentManager*, void* value, void* reply, void* self);
  static void onWebProcessTerminated(WebKitWebView*, int reason, void* self);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  GtkWindow* window_;
  std::filesystem::path uiRoot_;
  UiTaskQueue& queue_;
  std::string boundName_;
  BoundFunction bound_;
  bool transparent_ = false;
  int refusedNavigations_ = 0;
  bool reloadedAfterCrash_ = false;
};

}  // namespace mirel::launcher::shell
