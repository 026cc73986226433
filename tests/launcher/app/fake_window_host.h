// A window for launcher tests: records what the launcher asks of it and runs the tasks handed
// to the UI thread when the test pumps them, in the order they were handed over, on the test
// thread (which plays the UI thread).
//
//   FakeWindowHost window;
//   app.window = &window;
//   handleBridgeJson(app, R"({"type":"ready"})");
//   window.pump();
//   EXPECT_EQ(window.eventsOfType("status").size(), 1u);
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launcher/controller/window_host.h"

namespace mirel::test {

class FakeWindowHost : public mirel::launcher::WindowHost {
 public:
  // Any thread.
  void dispatchToUi(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  // Runs every task handed over so far, and those they hand over, in FIFO order.
  void pump() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  void evaluateScript(const std::string& script) override {
    static const std::string prefix = "window.MIREL&&MIREL._dispatch&&MIREL._dispatch(";
    static const std::string suffix = ");";
    scripts.push_back(script);
    if (script.rfind(prefix, 0) == 0 && script.size() >= prefix.size() + suffix.size()) {
      events.push_back(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
    }
  }

  void navigateToPage(const std::string& page) override { pages.push_back(page); }
  void minimize() override { ++minimizeCalls; }
  void beginDrag() override { ++dragCalls; }
  void close() override { ++closeCalls; }
  void makeBackgroundTransparent() override { ++transparentCalls; }
  bool openFolder(const std::string& folder) override {
    openedFolders.push_back(folder);
    return true;
  }
  bool restartLauncher() override {
    ++restartCalls;
    return restartSucceeds;
  }

  // The delivered events of one "type", parsed, in delivery order.
  std::vector<nlohmann::json> eventsOfType(const std::string& type) const {
    std::vector<nlohmann::json> found;
    for (const std::string& text : events) {
      nlohmann::json event = nlohmann::json::parse(text);
      if (event.value("type", "") == type) found.push_back(std::move(event));
    }
    return found;
  }

  // The "type" of every delivered event, in order.
  std::vector<std::string> types() const {
    std::vector<std::string> found;
    for (const std::string& text : events)
      found.push_back(nlohmann::json::parse(text).value("type", ""));
    return found;
  }

  // The same without the events of one type (say "service", which the probe thread sends
  // whenever it is done).
  std::vector<std::string> typesExcept(const std::string& type) const {
    std::vector<std::string> found;
    for (std::string& name : types()) {
      if (name != type) found.push_back(std::move(name));
    }
    return found;
  }

  void clear() {
    events.clear();
    scripts.clear();
    pages.clear();
  }

  // Everything below is touched only on the test thread (inside pumped tasks or directly).
  std::vector<std::string> scripts;
  std::vector<std::string> events;  // the JSON texts handed to MIREL._dispatch
  std::vector<std::string> pages;
  std::vector<std::string> openedFolders;
  int minimizeCalls = 0;
  int dragCalls = 0;
  int closeCalls = 0;
  int transparentCalls = 0;
  int restartCalls = 0;
  bool restartSucceeds = true;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace mirel::test
