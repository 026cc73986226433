// The launcher's main window on GTK 3: undecorated, with an RGBA visual so the desktop shows
// through, cut to the torn outline (grown 1.5 pixels) and taking input only inside it, with
// the drag band at the top, the minimum size and the placement it opens at.
//
// The window follows every size change: it recomputes its shape and input shape and tells
// its owner (who refits the page). It reports each end of a move or resize (when the window
// has been still for half a second) and its destruction. UI thread only.
//
//   MainWindowEvents events;
//   events.destroyed = [] { /* stop the workers */ };
//   MainWindow window(WindowPlacement{}, std::move(events));  // UI thread
//   window.show();
#pragma once

#include <cstdint>
#include <functional>

#include "launcher/shell/window_placement.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace mirel::launcher::shell {

struct MainWindowEvents {
  std::function<void()> sizeChanged;       // after the shape follows a new size
  std::function<void()> placementSettled;  // a move or resize has ended
  std::function<void()> destroyed;         // the window is going away (close, "window.close")
  std::function<void()> focusReturned;     // the window got the keyboard focus back
};

class MainWindow {
 public:
  // Creates the window (not shown) at `placement` in device pixels at the window's DPI.
  MainWindow(const WindowPlacement& placement, MainWindowEvents events);
  // Destroys the window without reporting `destroyed` when it still exists.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show();
  void minimize();
  // Lets the pointer move the window, as a press on a title bar would.
  void beginDrag();
  // As if the user closed the window: destroys it, reporting `destroyed`.
  void close();
  void raise();
  void setKeepAbove(bool above);

  // 96 × the window's scale factor.
  int32_t dpi() const;
  // The window's rectangle on the screen, device pixels (the last one the system reported).
  ScreenRect rectangle() const;
  GtkWindow* window() const;
  bool exists() const { return window_ != nullptr; }
  // Installs the drag band on the widget that receives the pointer (the web view).
  void watchPointer(GtkWidget* widget);

 private:
  static int onConfigure(GtkWidget*, void* event, void* self);
  static void onSizeAllocate(GtkWidget*, void* allocation, void* self);
  static int onDraw(GtkWidget*, void* cairo, void* self);
  static void onDestroy(GtkWidget*, void* self);
  static int onButtonPress(GtkWidget*, void* event, void* self);
  static int onFocusIn(GtkWidget*, void* event, void* self);
  static int onSettleTimer(void* self);

  void applyShape(int32_t width, int32_t height);

  GtkWidget* window_ = nullptr;
  MainWindowEvents events_;
  int32_t shapedWidth_ = -1;
  int32_t shapedHeight_ = -1;
  ScreenRect rectangle_;
  unsigned settleTimer_ = 0;
};

}  // namespace mirel::launcher::shell
