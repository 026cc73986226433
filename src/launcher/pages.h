// The launcher's pages, one row each: the phase that shows it, its name (as "navigate",
// "--page" and the window use it), its file in the pages' folder and the shipped picture a
// theme may replace. Every part of the launcher takes these facts from here; the page scripts
// (src/launcher/ui/*.js) keep their own names. Below every folder of the launcher.
//
// Constant; any thread.
//
//   const Page* settings = pageNamed("settings");   // file "settings.html"
//   const char* shown = pageOfPhase(Phase::playing); // "main": the game runs behind it
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mirel::launcher {

// The codes are fixed; boot and error exist for completeness and are never entered. A phase
// without a row of kPages is shown by the main page.
enum class Phase : int32_t {
  boot = 0,
  login = 1,
  main = 2,
  update = 3,
  steam = 4,
  settings = 5,
  nda = 6,
  playing = 7,
  error = 8,
};

struct Page {
  Phase phase;
  const char* name;
  const char* file;     // in the pages' folder
  const char* picture;  // the shipped background in its "assets" folder; empty: no themed one
};

inline constexpr std::array<Page, 6> kPages{{
    {Phase::login, "login", "login.html", "bg-heroes-online.png"},
    {Phase::main, "main", "main.html", "bg-stadt.png"},
    {Phase::update, "update", "update.html", "bg-burg.png"},
    {Phase::steam, "steam", "steam.html", "bg-cta.png"},
    {Phase::settings, "settings", "settings.html", "bg-stadt.png"},
    {Phase::nda, "nda", "nda.html", ""},
}};

// The shipped logo every page shows, in the same "assets" folder.
inline constexpr const char kShippedLogo[] = "vmq-logo.png";
// The folder of the shipped pictures inside the pages' folder.
inline constexpr const char kShippedPictureFolder[] = "assets";

// The page called `name` (exact, case-sensitive); null for a name that is no page.
constexpr const Page* pageNamed(std::string_view name) {
  for (const Page& page : kPages) {
    if (page.name == name) return &page;
  }
  return nullptr;
}

// The page that shows `phase`: its own, else main (playing, boot, error, unknown values).
constexpr const Page& pageShowing(Phase phase) {
  for (const Page& page : kPages) {
    if (page.phase == phase) return page;
  }
  return *pageNamed("main");
}

// The name of the page that shows `phase`.
constexpr const char* pageOfPhase(Phase phase) { return pageShowing(phase).name; }

}  // namespace mirel::launcher
