// For tests that drive a real GTK window: the display check before any test runs, and
// running the main loop until a condition holds. Header only; the UI thread (the test's).
//
//   const auto* const kGtk = ::testing::AddGlobalTestEnvironment(new mirel::test::GtkEnvironment);
//   ASSERT_TRUE(mirel::test::pumpUntil([&] { return page.ready(); }));
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace mirel::test {

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// Runs the main loop until `done` holds or `seconds` pass; false on time-out.
template <typename Condition>
bool pumpUntil(Condition done, double seconds = 30.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

}  // namespace mirel::test
