// The Steam tests' control of the stand-in Steam library (fake_steam_api.cpp): a fresh
// control folder per test, the behaviour words, and the calls the library saw.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"

namespace mirel::test {

class FakeSteamTest : public ::testing::Test {
 protected:
  // Runs before any member of a derived fixture (a server with its threads) exists, so
  // changing the environment is safe here.
  FakeSteamTest() { setVariable("MIREL_FAKE_STEAM_CONTROL", control_.path().string()); }

  void setMode(const std::string& words) { writeFile(control_.path() / "mode", words); }

  // Every call the library saw, one per line, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(control_.path() / "calls.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The calls without the many "RunCallbacks" lines of a wait.
  std::vector<std::string> callsWithoutPumping() const {
    std::vector<std::string> lines;
    for (const std::string& line : calls()) {
      if (line != "RunCallbacks") lines.push_back(line);
    }
    return lines;
  }

  size_t count(const std::string& call) const {
    size_t found = 0;
    for (const std::string& line : calls()) found += line == call;
    return found;
  }

  ScratchFolder control_{"steam-control"};
};

}  // namespace mirel::test
