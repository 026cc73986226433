// Screenshot mode's picture of the main window: a checkerboard backdrop over the work area
// behind the window, the window on top, a pause so both are painted, then a plain copy of
// the window's screen rectangle (the backdrop shows through the torn margin) written as BMP.
//
// UI thread only. The capture is asynchronous: it waits inside the main loop and reports
// once through `done` with whether the complete file was written.
//
//   capture = std::make_unique<ScreenshotCapture>(window, path, [](bool written) { quit(); });
#pragma once

#include <filesystem>
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace mirel::launcher::shell {

class MainWindow;

class ScreenshotCapture {
 public:
  // Starts at once: shows the backdrop, raises `window`, and after 400 ms copies and writes.
  ScreenshotCapture(MainWindow& window, std::filesystem::path path, std::function<void(bool)> done);
  ~ScreenshotCapture();
  ScreenshotCapture(const ScreenshotCapture&) = delete;
  ScreenshotCapture& operator=(const ScreenshotCapture&) = delete;

 private:
  static int onPainted(void* self);
  static int onDrawBackdrop(GtkWidget*, void* cairo, void*);
  bool copyAndWrite();
  void destroyBackdrop();

  MainWindow& window_;
  std::filesystem::path path_;
  std::function<void(bool)> done_;
  GtkWidget* backdrop_ = nullptr;
  unsigned timer_ = 0;
};

}  // namespace mirel::launcher::shell
