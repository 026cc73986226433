/*
 * Wraps a WebKitGTK view whose pages reach native code through one bound function. Creation
 * applies the settings and connects the signal handlers before any page is loaded; bind and
 * addInitScript then prepare what later documents start with, so they belong before navigate. A
 * page's call travels as JSON text through the script message handler to the bound function, and
 * its result goes back as the reply. Navigation requests pass through the policy handler, which
 * compares them with the pages' folder. WebKit calls back with a raw pointer to the object, so the
 * destructor must cut those connections first.
 */
#include "launcher/shell/web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "launcher/shell/page_location.h"
#include "platform/thread_guard.h"

namespace mirel::launcher::shell {
namespace {

void lockDownSettings(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
}

// Returning TRUE tells WebKit the signal is handled, which keeps its default menu from opening.
gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
  return TRUE;
}

// A null widget from "create" means no view is supplied, so window.open and similar requests lead
// nowhere.
GtkWidget* refuseNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Answers the request at once; TRUE then stops WebKit's default handler from deciding it again.
gboolean denyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// The text a message handler received: a string as it is, anything else as JSON.
std::string messageText(JSCValue* value) {
  // A string is passed on without JSON quoting because the page wrapper has already turned its
  // arguments into JSON. Quoting it again would hand the bound function a string in place of an
  // array.
  if (value == nullptr) return {};
  gchar* text =
      jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

std::string jsStringLiteral(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would wrongly count as a
    // control character below 0x20.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      literal += escape;
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

}  // namespace

std::unique_ptr<WebView> WebView::create(GtkWindow* window, std::filesystem::path uiRoot,
                                         UiTaskQueue& queue) {
  if (window == nullptr) return nullptr;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* widget = webkit_web_view_new_with_user_content_manager(content);
  if (widget == nullptr) {
    // The manager's reference from its creation is still held here; on success it passes to the
    // WebView, whose destructor drops it.
    g_object_unref(content);
    return nullptr;
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  lockDownSettings(webkit_web_view_get_settings(view));
  // The container takes over the widget's floating reference. The WebView keeps only a plain
  // pointer, so it must be destroyed while the window still holds the widget.
  gtk_container_add(GTK_CONTAINER(window), widget);
  gtk_widget_show(widget);
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<WebView> result(new WebView(view, content, window, std::move(uiRoot), queue));
  result->connectSignals();
  return result;
}

WebView::WebView(WebKitWebView* view, WebKitUserContentManager* content, GtkWindow* window,
                 std::filesystem::path uiRoot, UiTaskQueue& queue)
    : view_(view), content_(content), window_(window), uiRoot_(std::move(uiRoot)), queue_(queue) {}

WebView::~WebView() {
  // Disconnecting comes first so that nothing emitted during teardown reaches this half-destroyed
  // object. The handlers connected with null data stay, as they never touch it.
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (!boundName_.empty()) {
    webkit_user_content_manager_unregister_script_message_handler(content_, boundName_.c_str());
  }
  gtk_widget_destroy(GTK_WIDGET(view_));
  // Released last, because the unregistering above still needs the manager.
  g_object_unref(content_);
}

void WebView::connectSignals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebView::onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(refuseNewWindow), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(denyPermission), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebView::onWebProcessTerminated),
                   this);
}

void WebView::onWebProcessTerminated(WebKitWebView* view, int reason, void* self) {
  auto* webView = static_cast<WebView*>(self);
  // Our own terminate() (a screenshot run ending) is no reason to come back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The flag is set before the reload and not cleared afterwards, so a view gets one reload in its
  // whole life, however far apart the two ends are.
  if (webView->reloadedAfterCrash_) {
    std::fprintf(stderr, "mirel-launcher: the page's web process ended again; not reloading\n");
    return;
  }
  webView->reloadedAfterCrash_ = true;
  std::fprintf(stderr, "mirel-launcher: the page's web process ended unexpectedly; reloading\n");
  webkit_web_view_reload(view);
}

// Returns TRUE when the decision was made here and FALSE to leave it to WebKit. The untyped
// parameters let the header do without the WebKit headers.
int WebView::onDecidePolicy(WebKitWebView*, void* decision, int type, void* self) {
  auto* webView = static_cast<WebView*>(self);
  auto* policy = static_cast<WebKitPolicyDecision*>(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show it
  // With responses ruled out, the remaining types are navigation and new window actions, and both
  // carry a navigation decision, so the cast holds.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(policy));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // A new window action is refused even for a page inside the folder, and so is a request without
  // a URI.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      uriInsideUiRoot(uri, webView->uiRoot_)) {
    webkit_policy_decision_use(policy);
  } else {
    ++webView->refusedNavigations_;
    webkit_policy_decision_ignore(policy);
  }
  return TRUE;
}

int WebView::onScriptMessage(WebKitUserContentManager*, void* value, void* reply, void* self) {
  auto* webView = static_cast<WebView*>(self);
  auto* messageReply = static_cast<WebKitScriptMessageReply*>(reply);
  JSCValue* argument = static_cast<JSCValue*>(value);
  // Remains the answer when no function is bound, so the page's promise still resolves.
  std::string result = "null";
  platform::GuardOutcome outcome = platform::runGuarded([&] {
    if (webView->bound_) result = webView->bound_(messageText(argument));
  });
  if (outcome.failed) {
    std::fprintf(stderr, "mirel-launcher: page message failed: %s\n", outcome.text.c_str());
    result = "null";
  }
  JSCContext* context = jsc_value_get_context(argument);
  JSCValue* answer = jsc_value_new_from_json(context, result.c_str());
  // Covers a result that does not parse as JSON: the page gets null and its promise is not left
  // pending.
  if (answer == nullptr) answer = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(messageReply, answer);
  g_object_unref(answer);
  return TRUE;
}

void WebView::setTitle(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

void WebView::bind(const std::string& name, BoundFunction function) {
  // Keeps the first binding; the destructor also relies on the name being set only when a handler
  // was registered.
  if (!boundName_.empty() || name.empty()) return;
  boundName_ = name;
  bound_ = std::move(function);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, name.c_str(),
                                                                         nullptr);
  // The detail after "::" limits the connection to messages sent under this name.
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&WebView::onScriptMessage), this);
  // The handler object is captured at document start, so a page replacing
  // window.webkit later cannot redirect the call.
  const std::string nameLiteral = jsStringLiteral(name);
  // For the name mirelPost, window.mirelPost("a", 1) posts the text ["a",1] and returns the
  // promise of postMessage. Array.prototype.slice turns the arguments object into a real array,
  // which JSON.stringify would otherwise write as an object.
  addInitScript("(function(){var h=window.webkit.messageHandlers[" + nameLiteral + "];window[" +
                nameLiteral +
                "]=function(){return "
                "h.postMessage(JSON.stringify(Array.prototype.slice.call(arguments)));};})();");
}

// Injects into the top frame only, so documents in subframes do not get the script. The null lists
// set no limit by URL.
void WebView::addInitScript(const std::string& script) {
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, userScript);
  webkit_user_script_unref(userScript);
}

// The load still passes through onDecidePolicy, so a URL outside the pages' folder is refused and
// counted.
void WebView::navigate(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

// Runs in the page's own script world and returns at once. No callback is given, so neither the
// result nor a script error comes back to the caller.
void WebView::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Destroying the view does not remove tasks from the queue, so a task that uses the view needs the
// queue closed first.
void WebView::dispatch(std::function<void()> task) { queue_.post(std::move(task)); }

bool WebView::makeBackgroundTransparent() {
  if (transparent_) return true;
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(view_, &clear);
  transparent_ = true;
  return true;
}

void WebView::terminate() { webkit_web_view_terminate_web_process(view_); }

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_); }

}  // namespace mirel::launcher::shell
