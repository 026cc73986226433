/*
 * Drives one GTK top-level window and keeps its cut-out shape, its last known rectangle and its
 * owner's callbacks in step with GTK's signals. The handlers get this object's address as their
 * data, so it has to outlive their connection. A new allocation leads through applyShape to
 * sizeChanged; configure events store the rectangle and restart the timer that ends in
 * placementSettled. GTK counts in logical units and the shape and placement code in device pixels,
 * so values are multiplied or divided by the scale factor where the two meet.
 */
#include "launcher/shell/main_window.h"

#include <gtk/gtk.h>

#include "launcher/shell/torn_outline.h"
#include "launcher/shell/window_geometry.h"
#include "platform/thread_guard.h"

namespace mirel::launcher::shell {
namespace {

// Each configure event starts this wait anew: events at 0, 300 and 600 ms lead to one report at
// about 1100 ms.
constexpr unsigned kSettleMilliseconds = 500;

// The caller owns the returned region. With scale 2 a run at x 101, y 41, width 1 becomes the unit
// rectangle x 50, y 20, width 1: the minimum width keeps a thin run from vanishing, and device
// rows 40 and 41 merge in the union.
cairo_region_t* regionFromRuns(const std::vector<PixelRun>& runs, int32_t scale) {
  cairo_region_t* region = cairo_region_create();
  for (const PixelRun& run : runs) {
    // The region is in GTK units; device pixels divide by the scale factor.
    const cairo_rectangle_int_t rectangle{run.x / scale, run.y / scale,
                                          std::max(1, run.width / scale), 1};
    cairo_region_union_rectangle(region, &rectangle);
  }
  return region;
}

}  // namespace

MainWindow::MainWindow(const WindowPlacement& placement, MainWindowEvents events)
    : events_(std::move(events)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_decorated(window, FALSE);
  gtk_widget_set_app_paintable(window_, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  // The visual has to be set before the window is realized; where the screen offers none with
  // alpha, the default visual stays.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(window_, visual);

  const int32_t scale = std::max(1, gtk_widget_get_scale_factor(window_));
  const WindowSize minimum = minimumWindowSize(dpi());
  GdkGeometry hints{};
  hints.min_width = minimum.width / scale;
  hints.min_height = minimum.height / scale;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(window, placement.width / scale, placement.height / scale);
  gtk_window_move(window, placement.x / scale, placement.y / scale);
  // Lets rectangle() answer with the requested placement until the first configure event reports
  // the real one.
  rectangle_ = {placement.x, placement.y, placement.width, placement.height};

  gtk_widget_add_events(window_, GDK_STRUCTURE_MASK);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&MainWindow::onConfigure), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(&MainWindow::onSizeAllocate), this);
  g_signal_connect(window_, "draw", G_CALLBACK(&MainWindow::onDraw), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::onDestroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&MainWindow::onFocusIn), this);
}

MainWindow::~MainWindow() {
  // The timer holds a raw pointer to this object and would otherwise fire after it is gone.
  if (settleTimer_ != 0) g_source_remove(settleTimer_);
  if (window_ != nullptr) {
    // With the handlers gone, the destroy signal below cannot reach onDestroy, so the owner gets
    // no callback.
    g_signal_handlers_disconnect_by_data(window_, this);
    GtkWidget* window = window_;
    window_ = nullptr;
    gtk_widget_destroy(window);
  }
}

void MainWindow::show() { gtk_widget_show(window_); }

void MainWindow::minimize() {
  if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
}

void MainWindow::beginDrag() {
  if (window_ == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  gint x = 0, y = 0;
  // No button event is passed in here, so the pointer's present screen position is looked up and
  // button 1 is taken as the one held.
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

void MainWindow::close() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void MainWindow::raise() {
  if (window_ == nullptr) return;
  gtk_window_present(GTK_WINDOW(window_));
  if (GdkWindow* gdkWindow = gtk_widget_get_window(window_)) gdk_window_raise(gdkWindow);
}

void MainWindow::setKeepAbove(bool above) {
  if (window_ != nullptr) gtk_window_set_keep_above(GTK_WINDOW(window_), above);
}

int32_t MainWindow::dpi() const {
  return window_ == nullptr ? 96 : 96 * std::max(1, gtk_widget_get_scale_factor(window_));
}

ScreenRect MainWindow::rectangle() const { return rectangle_; }

GtkWindow* MainWindow::window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

void MainWindow::watchPointer(GtkWidget* widget) {
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
  // Connected before the web view's own handler runs (the class handler runs last), so a
  // press in the band moves the window instead of reaching the page.
  g_signal_connect(widget, "button-press-event", G_CALLBACK(&MainWindow::onButtonPress), this);
}

int MainWindow::onButtonPress(GtkWidget*, void* event, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  auto* press = static_cast<GdkEventButton*>(event);
  // Double and triple clicks arrive as separate event types and go on to the page, as do other
  // buttons.
  if (press->type != GDK_BUTTON_PRESS || press->button != 1 || window->window_ == nullptr)
    return FALSE;
  const int32_t scale = std::max(1, gtk_widget_get_scale_factor(window->window_));
  // The event counts in GTK units, the band in device pixels: at scale 2 a press at y 10 is tested
  // as 20 with a dpi of 192.
  const int32_t x = static_cast<int32_t>(press->x * scale);
  const int32_t y = static_cast<int32_t>(press->y * scale);
  if (!inDragBand(x, y, window->dpi())) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(window->window_), static_cast<gint>(press->button),
                             static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                             press->time);
  return TRUE;
}

int MainWindow::onConfigure(GtkWidget* widget, void* event, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  auto* configure = static_cast<GdkEventConfigure*>(event);
  const int32_t scale = std::max(1, gtk_widget_get_scale_factor(widget));
  window->rectangle_ = {configure->x * scale, configure->y * scale, configure->width * scale,
                        configure->height * scale};
  if (window->settleTimer_ != 0) g_source_remove(window->settleTimer_);
  window->settleTimer_ = g_timeout_add(kSettleMilliseconds, &MainWindow::onSettleTimer, window);
  return FALSE;
}

int MainWindow::onSettleTimer(void* self) {
  auto* window = static_cast<MainWindow*>(self);
  // The source ends with this call, so its id is forgotten first; a callback that closes the
  // window would otherwise make onDestroy remove a source that is already ending.
  window->settleTimer_ = 0;
  if (window->events_.placementSettled) window->events_.placementSettled();
  return G_SOURCE_REMOVE;
}

void MainWindow::onSizeAllocate(GtkWidget* widget, void* allocation, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  auto* area = static_cast<GtkAllocation*>(allocation);
  const int32_t scale = std::max(1, gtk_widget_get_scale_factor(widget));
  const int32_t width = area->width * scale;
  const int32_t height = area->height * scale;
  // Allocations that repeat the shaped size stop here. The initial -1 lets the first one through.
  if (width == window->shapedWidth_ && height == window->shapedHeight_) return;
  window->applyShape(width, height);
  if (window->events_.sizeChanged) window->events_.sizeChanged();
}

void MainWindow::applyShape(int32_t width, int32_t height) {
  shapedWidth_ = width;
  shapedHeight_ = height;
  const int32_t scale = std::max(1, gtk_widget_get_scale_factor(window_));
  const DesignFit fit = fitDesign(kDesignWidth, kDesignHeight, width, height);
  const std::vector<OutlinePoint> client = transformOutline(launcherOutline(), fit);
  // Fewer than three points enclose no area. Null regions lift both cuts, leaving the full
  // rectangle visible and clickable.
  if (client.size() < 3) {
    gtk_widget_shape_combine_region(window_, nullptr);
    gtk_widget_input_shape_combine_region(window_, nullptr);
    return;
  }
  // The client area is the whole window here (no frame), so its origin is (0, 0).
  const std::vector<OutlinePoint> grown =
      grownWindowShape(client, width, height, 0, 0, width, height);
  cairo_region_t* shape =
      regionFromRuns(polygonPixelRuns(grown, width, height, FillRule::kWinding), scale);
  gtk_widget_shape_combine_region(window_, shape);
  cairo_region_destroy(shape);
  // Clicks count only inside the outline itself, exactly as the hit test decides.
  cairo_region_t* input =
      regionFromRuns(polygonPixelRuns(client, width, height, FillRule::kEvenOdd), scale);
  gtk_widget_input_shape_combine_region(window_, input);
  cairo_region_destroy(input);
}

int MainWindow::onDraw(GtkWidget*, void* cairo, void*) {
  // Clear to transparent; the page paints everything that shows.
  cairo_t* context = static_cast<cairo_t*>(cairo);
  cairo_save(context);
  cairo_set_source_rgba(context, 0, 0, 0, 0);
  // SOURCE replaces the pixels, alpha included; with the default OVER a fully transparent colour
  // would change nothing. Save and restore keep the operator from affecting what is drawn next.
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_paint(context);
  cairo_restore(context);
  return FALSE;
}

int MainWindow::onFocusIn(GtkWidget*, void*, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->events_.focusReturned) platform::runGuarded([&] { window->events_.focusReturned(); });
  return FALSE;
}

void MainWindow::onDestroy(GtkWidget*, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->settleTimer_ != 0) g_source_remove(window->settleTimer_);
  window->settleTimer_ = 0;
  // Runs while window_ is still set, so the callback can still read the window's dpi. The owner
  // must keep this object alive through the call, since window_ is cleared afterwards.
  if (window->events_.destroyed) window->events_.destroyed();
  window->window_ = nullptr;
}

}  // namespace mirel::launcher::shell
