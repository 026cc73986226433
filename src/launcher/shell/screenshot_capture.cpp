/*
 * Waits for the page, puts a checkerboard behind the main window and copies that part of the
 * screen into a picture file. The steps are chained by main-loop callbacks: load finished, frames
 * drawn, backdrop painted, pause over, each arming the next. Two timers guard the chain, one for
 * the page and one for the backdrop, so a step that never reports cannot stall it. Whichever of
 * the page's answer and its timer comes first starts the backdrop, and the other then has no
 * effect. Each timer id is zero when no source is pending, which the destructor relies on.
 */
#include "launcher/shell/screenshot_capture.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "launcher/shell/main_window.h"
#include "launcher/shell/screenshot_file.h"

namespace mirel::launcher::shell {
namespace {

constexpr unsigned kPaintWaitMilliseconds = 400;
// A loaded machine may take long to paint the backdrop; past this the picture is taken anyway.
constexpr unsigned kBackdropWaitMilliseconds = 10000;
// Covers loading and drawing together; when it runs out the picture is taken of whatever the page
// shows.
constexpr unsigned kPageWaitMilliseconds = 20000;
// Resolves once the page has drawn two frames, so the first one is on the screen.
constexpr const char kFramesDrawn[] =
    "await new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(r);});});"
    "return true;";

// Falls back to the first monitor when none is marked primary, and to an empty rectangle without a
// monitor. The values stay in GTK's own units, which the window calls below expect.
GdkRectangle primaryWorkArea(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

ScreenshotCapture::ScreenshotCapture(MainWindow& window, GtkWidget* webView,
                                     std::filesystem::path path, std::function<void(bool)> done)
    : window_(window), webView_(webView), path_(std::move(path)), done_(std::move(done)) {
  if (webView_ == nullptr) {
    showBackdropAndWait();
    return;
  }
  // Started before the load is checked, so it also limits the wait for the frames.
  pageWaitTimer_ =
      g_timeout_add(kPageWaitMilliseconds, &ScreenshotCapture::onPageWaitExpired, this);
  // A page that has already loaded sends no further finished event, so its frames are asked for
  // directly.
  if (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(webView_))) {
    g_signal_connect(webView_, "load-changed", G_CALLBACK(&ScreenshotCapture::onLoadChanged), this);
  } else {
    askForFrames();
  }
}

void ScreenshotCapture::onLoadChanged(GtkWidget* view, int event, void* self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Disconnected at once, or a second load would start another frame request and overwrite the
  // cancellable of the first.
  g_signal_handlers_disconnect_by_data(view, self);
  static_cast<ScreenshotCapture*>(self)->askForFrames();
}

void ScreenshotCapture::askForFrames() {
  GCancellable* cancellable = g_cancellable_new();
  // The reference is kept until the destructor, which needs it to cancel a request still under
  // way.
  cancellable_ = cancellable;
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(webView_), kFramesDrawn, -1, nullptr, nullptr, nullptr, cancellable,
      reinterpret_cast<GAsyncReadyCallback>(&ScreenshotCapture::onFramesDrawn), this);
}

void ScreenshotCapture::onFramesDrawn(void* source, void* result, void* self) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), static_cast<GAsyncResult*>(result), &error);
  if (value != nullptr) g_object_unref(value);
  // Cancelled means the capture is gone; `self` must not be touched then.
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;
  // A script error other than cancellation also goes on to the backdrop, so the capture still ends
  // with a report.
  static_cast<ScreenshotCapture*>(self)->showBackdropAndWait();
}

int ScreenshotCapture::onPageWaitExpired(void* self) {
  auto* capture = static_cast<ScreenshotCapture*>(self);
  // Returning G_SOURCE_REMOVE ends this source; the id is cleared first so that
  // showBackdropAndWait does not remove it as well.
  capture->pageWaitTimer_ = 0;
  capture->showBackdropAndWait();
  return G_SOURCE_REMOVE;
}

void ScreenshotCapture::showBackdropAndWait() {
  // After the page timer has expired the frame request is still pending, and its late answer ends
  // here.
  if (backdropShown_) return;
  backdropShown_ = true;
  if (pageWaitTimer_ != 0) g_source_remove(pageWaitTimer_);
  pageWaitTimer_ = 0;
  if (webView_ != nullptr) g_signal_handlers_disconnect_by_data(webView_, this);
  backdrop_ = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWindow* backdrop = GTK_WINDOW(backdrop_);
  gtk_window_set_type_hint(backdrop, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_accept_focus(backdrop, FALSE);
  gtk_widget_set_app_paintable(backdrop_, TRUE);
  const GdkRectangle area = primaryWorkArea(gtk_widget_get_display(backdrop_));
  gtk_window_move(backdrop, area.x, area.y);
  gtk_window_set_default_size(backdrop, area.width, area.height);
  gtk_widget_set_size_request(backdrop_, area.width, area.height);
  g_signal_connect(backdrop_, "draw", G_CALLBACK(&ScreenshotCapture::onDrawBackdrop), this);
  gtk_widget_show(backdrop_);
  // The backdrop goes down before the main window is raised, so the window ends up on top of it.
  if (GdkWindow* backdropWindow = gtk_widget_get_window(backdrop_))
    gdk_window_lower(backdropWindow);

  window_.setKeepAbove(true);
  window_.raise();
  // The pause for painting starts at the backdrop's first paint (see onDrawBackdrop).
  timer_ = g_timeout_add(kBackdropWaitMilliseconds, &ScreenshotCapture::onPainted, this);
}

// Cancelling makes the pending frame request finish with an error, and onFramesDrawn then returns
// without using the freed object.
ScreenshotCapture::~ScreenshotCapture() {
  if (timer_ != 0) g_source_remove(timer_);
  if (pageWaitTimer_ != 0) g_source_remove(pageWaitTimer_);
  if (webView_ != nullptr) g_signal_handlers_disconnect_by_data(webView_, this);
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable_));
    g_object_unref(cancellable_);
  }
  destroyBackdrop();
}

void ScreenshotCapture::destroyBackdrop() {
  if (backdrop_ == nullptr) return;
  gtk_widget_destroy(backdrop_);
  backdrop_ = nullptr;
}

int ScreenshotCapture::onDrawBackdrop(GtkWidget* widget, void* cairo, void* self) {
  cairo_t* context = static_cast<cairo_t*>(cairo);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  // The last squares may reach past the edge and are clipped: a width of 1920 takes 69 columns,
  // the last from 1904 to 1932.
  for (int y = 0; y < height; y += kBackdropSquare) {
    for (int x = 0; x < width; x += kBackdropSquare) {
      const BackdropColour colour = backdropColour(x, y);
      cairo_set_source_rgb(context, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
      cairo_rectangle(context, x, y, kBackdropSquare, kBackdropSquare);
      cairo_fill(context);
    }
  }
  auto* capture = static_cast<ScreenshotCapture*>(self);
  // Only the first paint replaces the long fallback timer with the short pause; later repaints
  // must not postpone the picture.
  if (!capture->backdropPainted_) {
    capture->backdropPainted_ = true;
    if (capture->timer_ != 0) g_source_remove(capture->timer_);
    capture->timer_ = g_timeout_add(kPaintWaitMilliseconds, &ScreenshotCapture::onPainted, capture);
  }
  return TRUE;
}

int ScreenshotCapture::onPainted(void* self) {
  auto* capture = static_cast<ScreenshotCapture*>(self);
  // Cleared before `done` runs, since the destructor would otherwise remove the source that is
  // being dispatched.
  capture->timer_ = 0;
  const bool written = capture->copyAndWrite();
  capture->window_.setKeepAbove(false);
  capture->destroyBackdrop();
  // `done` may destroy this object; nothing is touched after it.
  std::function<void(bool)> done = std::move(capture->done_);
  // Called through the local, because the member would be destroyed with the object while it was
  // still running.
  if (done) done(written);
  return G_SOURCE_REMOVE;
}

bool ScreenshotCapture::copyAndWrite() {
  GtkWindow* window = window_.window();
  if (window == nullptr) return false;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow == nullptr) return false;
  gint x = 0, y = 0;
  gdk_window_get_origin(gdkWindow, &x, &y);
  const int width = gdk_window_get_width(gdkWindow);
  const int height = gdk_window_get_height(gdkWindow);
  if (width <= 0 || height <= 0) return false;
  // A copy of the screen itself, so the backdrop shows where the window is cut away.
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (pixels == nullptr) return false;
  const int pixelWidth = gdk_pixbuf_get_width(pixels);
  const int pixelHeight = gdk_pixbuf_get_height(pixels);
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  const int rowstride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  std::string rgb;
  rgb.reserve(static_cast<size_t>(pixelWidth) * static_cast<size_t>(pixelHeight) * 3);
  for (int row = 0; row < pixelHeight; ++row) {
    // Rows may carry padding, so each is found by the rowstride: three RGB pixels fill 9 bytes,
    // but with a stride of 12 row 2 starts at byte 24, not 18.
    const guchar* source = data + static_cast<size_t>(row) * static_cast<size_t>(rowstride);
    for (int column = 0; column < pixelWidth; ++column) {
      // Takes red, green and blue and skips any alpha byte: with 4 channels, column 5 reads bytes
      // 20 to 22.
      rgb.append(reinterpret_cast<const char*>(source + column * channels), 3);
    }
  }
  g_object_unref(pixels);
  return writeScreenshotFile(screenshotTarget(path_), encodeBmp(pixelWidth, pixelHeight, rgb));
}

}  // namespace mirel::launcher::shell
