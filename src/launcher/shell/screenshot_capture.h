// Screenshot mode's picture of the main window: a checkerboard backdrop over the work area
// behind the window, the window on top, a pause from the backdrop's first paint so both are on
// the screen (a backdrop that never paints is given up after 10 s), then a plain copy of the
// window's screen rectangle (the backdrop shows through the torn margin) written as BMP.
//
// A page that has not been shown yet is waited for first (its load finished and two of its
// animation frames drawn, at most 20 s), so a slow machine gets a picture of the page and
// not of an empty window.
//
// UI thread only. The capture is asynchronous: it waits inside the main loop and reports
// once through `done` with whether the complete file was written.
//
//   auto shoot = [](MainWindow& window, GtkWidget* webView) {
//     return std::make_unique<ScreenshotCapture>(window, webView, "main.png",
//                                                [](bool written) { /* quit the main loop */ });
//   };
#pragma once

#include <filesystem>
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace mirel::launcher::shell {

class MainWindow;

class ScreenshotCapture {
 public:
  // Starts at once: waits for the page in `webView` (may be null), shows the backdrop,
  // raises `window`, and 400 ms after the backdrop's first paint copies and writes.
  ScreenshotCapture(MainWindow& window, GtkWidget* webView, std::filesystem::path path,
                    std::function<void(bool)> done);
  ~ScreenshotCapture();
  ScreenshotCapture(const ScreenshotCapture&) = delete;
  ScreenshotCapture& operator=(const ScreenshotCapture&) = delete;

 private:
  static int onPainted(void* self);
  static int onDrawBackdrop(GtkWidget*, void* cairo, void*);
  static int onPageWaitExpired(void* self);
  static void onLoadChanged(GtkWidget*, int event, void* self);
  static void onFramesDrawn(void* source, void* result, void* self);
  void askForFrames();
  void showBackdropAndWait();
  bool copyAndWrite();
  void destroyBackdrop();

  MainWindow& window_;
  GtkWidget* webView_;
  void* cancellable_ = nullptr;  // GCancellable of the frame request
  unsigned pageWaitTimer_ = 0;
  bool backdropShown_ = false;
  bool backdropPainted_ = false;
  std::filesystem::path path_;
  std::function<void(bool)> done_;
  GtkWidget* backdrop_ = nullptr;
  unsigned timer_ = 0;
};

}  // namespace mirel::launcher::shell
