// Where the controller's events go: in the launcher the window that shows the pages
// (LauncherApp's sink keeps progress and error texts for a page loaded later and hands every
// text to the WindowHost, see app/app.h postToUi); in tests a recorder.
//
// Threads: post is called from every thread the controller runs on (UI, background, update,
// probe) and never while the controller's mutex is held; it must not block on the UI thread.
// The sink outlives the controller it is given to.
//
//   struct Recorder final : EventSink {
//     std::string last;
//     void post(const std::string& event) override { last = event; }
//   } recorder;
//   recorder.post(R"({"type":"status"})");
#pragma once

#include <string>

namespace mirel::launcher {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Any thread. Hands one event text (a JSON object) on towards the pages.
  virtual void post(const std::string& event) = 0;
};

}  // namespace mirel::launcher
