// The window shell on a real X display (Xvfb, started by the test's wrapper): the bridge
// between a real page and the native side, the order of tasks handed to the UI thread, a
// page that tries to leave its folder, the torn window's input shape and its drag band.
#include "launcher/shell/shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/shell/page_location.h"
#include "launcher/shell/ui_task_queue.h"
#include "support/gtk_main_loop.h"

namespace mirel::launcher::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kPages = fs::path(MIREL_SOURCE_DIR) / "tests/launcher/shell/pages";

using mirel::test::pumpFor;
using mirel::test::pumpUntil;
const auto* const kGtk = ::testing::AddGlobalTestEnvironment(new mirel::test::GtkEnvironment);

// A shell over the test pages whose page messages are collected as parsed JSON (or as the
// raw text when a message is not JSON).
struct ShellHarness {
  explicit ShellHarness(std::string startPage = "") {
    ShellSetup setup;
    setup.uiRoot = canonicalUiRoot(kPages / "bridge");
    setup.startPage = std::move(startPage);
    setup.demoMode = true;
    ShellHooks hooks;
    hooks.handleBridgeMessage = [this](const std::string& message) { messages.push_back(message); };
    hooks.shutdown = [this] { shutdownCalls++; };
    shell = std::make_unique<LauncherShell>(setup, hooks);
  }

  std::vector<json> ofType(const std::string& type) const {
    std::vector<json> found;
    for (const std::string& message : messages) {
      json parsed = json::parse(message, nullptr, false);
      if (parsed.is_object() && parsed.value("type", "") == type) found.push_back(parsed);
    }
    return found;
  }

  std::vector<std::string> messages;
  int shutdownCalls = 0;
  std::unique_ptr<LauncherShell> shell;
};

TEST(ShellBridge, EveryWayOfPostingArrivesAlikeAndPromisesResolveWithNull) {
  ShellHarness harness;
  ASSERT_TRUE(harness.shell->open());
  ASSERT_TRUE(pumpUntil([&] { return !harness.ofType("replies").empty(); }));
  const std::vector<std::string> readies(harness.messages.begin(), harness.messages.begin() + 4);
  EXPECT_EQ(readies, std::vector<std::string>(4, R"({"type":"ready"})"))
      << "string and object, through mirelPost and through external.invoke";
  const json replies = harness.ofType("replies").front();
  EXPECT_TRUE(replies["allNull"].get<bool>());
  EXPECT_EQ(
      replies["clip"].get<std::string>().rfind("polygon(18px 19px, 24px 19px, 30px 20px, ", 0), 0u)
      << "the torn clip reaches the page's elements: " << replies["clip"];
  EXPECT_EQ(replies["background"].get<std::string>(), "transparent");

  // An event handed over from a worker thread reaches the page, which echoes it.
  std::thread worker([&] {
    harness.shell->dispatchToUi([&] {
      harness.shell->evaluateScript(R"(MIREL._dispatch({"type":"status","phase":"main"});)");
    });
  });
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return !harness.ofType("echo").empty(); }));
  EXPECT_EQ(harness.ofType("echo").front()["event"], json({{"type", "status"}, {"phase", "main"}}));

  harness.shell->close();
  EXPECT_TRUE(harness.shell->finished());
  EXPECT_EQ(harness.shell->exitCode(), kExitNormal);
  EXPECT_EQ(harness.shutdownCalls, 1);
  EXPECT_EQ(harness.shell->webView(), nullptr) << "the web view goes with the window";
}

TEST(ShellBridge, APageCannotLeaveItsFolderNorReachTheNativeSideOtherwise) {
  ShellHarness harness("main");
  ASSERT_TRUE(harness.shell->open());
  const auto probe = [&](const std::string& name) -> std::optional<std::string> {
    for (const json& found : harness.ofType("probe")) {
      if (found["name"] == name) return found["value"].get<std::string>();
    }
    return std::nullopt;
  };
  ASSERT_TRUE(pumpUntil([&] { return probe("frame").has_value(); }))
      << ::testing::PrintToString(harness.messages);
  EXPECT_EQ(probe("other"), "refused") << "no other message handler exists";
  EXPECT_EQ(probe("fetch"), "refused") << "files outside the folder stay unread";
  EXPECT_EQ(probe("xhr"), "refused");
  EXPECT_EQ(probe("open"), "refused") << "no new windows";
  EXPECT_EQ(probe("frame"), "refused") << "no frames from outside";

  for (const std::string address :
       {"https://example.com/", "../outside/page.html", "file:///etc/hostname"}) {
    const int refusedBefore = harness.shell->webView()->refusedNavigations();
    harness.shell->evaluateScript("location.href = '" + address + "';");
    EXPECT_TRUE(pumpUntil([&] {
      return harness.shell->webView()->refusedNavigations() > refusedBefore;
    })) << "no refusal for "
        << address;
  }
  harness.shell->evaluateScript("reportWhereIAm();");
  ASSERT_TRUE(pumpUntil([&] { return probe("still").has_value(); }));
  EXPECT_EQ(probe("still"), "main.html") << "every navigation away was refused";
  pumpFor(0.3);
  EXPECT_TRUE(harness.ofType("escaped").empty()) << "no page outside the folder ever ran";

  // Malformed messages reach the handler as they are, for it to reject; nothing else happens.
  const std::vector<std::string> expectedRaw = {"not json", "", "[]", "42", "{\"type\":"};
  for (const std::string& raw : expectedRaw) {
    EXPECT_NE(std::find(harness.messages.begin(), harness.messages.end(), raw),
              harness.messages.end())
        << "missing: " << raw;
  }
  const std::string deep = std::string(5001, '[') + std::string(5001, ']');
  EXPECT_NE(std::find(harness.messages.begin(), harness.messages.end(), deep),
            harness.messages.end())
      << "a message nested too deeply to read is passed on as it came";
  EXPECT_FALSE(harness.shell->finished());
  harness.shell->close();
}

// The web processes this test process started (WebKit names them in their command).
std::vector<pid_t> webProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2 ||
        parent != ::getpid())
      continue;
    if (text.find("(WebKitWebProces") != std::string::npos && state != 'Z')
      found.push_back(std::stoi(name));
  }
  return found;
}

// A page whose web process dies comes back once instead of leaving a blank window; a second
// death is left as it is, so a page that crashes its process cannot loop.
TEST(ShellWindow, APageWhoseWebProcessDiesIsLoadedOnceMore) {
  ShellHarness harness;
  ASSERT_TRUE(harness.shell->open());
  ASSERT_TRUE(pumpUntil([&] { return harness.ofType("replies").size() == 1; }));
  for (int death = 1; death <= 2; ++death) {
    SCOPED_TRACE(death);
    const std::vector<pid_t> processes = webProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t process : processes) ::kill(process, SIGKILL);
    if (death == 1) {
      EXPECT_TRUE(pumpUntil([&] { return harness.ofType("replies").size() == 2; }, 20))
          << "loaded again";
    } else {
      pumpFor(2);
      EXPECT_EQ(harness.ofType("replies").size(), 2u) << "no second reload";
    }
  }
}

TEST(UiTasks, RunInOrderNeverInsideThePostAndNotAfterClose) {
  UiTaskQueue queue;
  constexpr size_t kThreads = 4;
  constexpr size_t kTasksEach = 500;
  std::vector<std::vector<size_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (size_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (size_t task = 0; task < kTasksEach; ++task) {
        queue.post([&seen, thread, task] { seen[thread].push_back(task); });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  bool ranInside = false;
  bool postedRan = false;
  queue.post([&] { postedRan = true; });
  ranInside = postedRan;
  EXPECT_FALSE(ranInside) << "a post on the UI thread ran the task at once";
  // A task that throws does not stop the ones behind it.
  queue.post([] { throw std::runtime_error("task failure"); });
  bool afterThrow = false;
  queue.post([&] { afterThrow = true; });
  ASSERT_TRUE(pumpUntil([&] { return afterThrow; }));
  for (size_t thread = 0; thread < kThreads; ++thread) {
    ASSERT_EQ(seen[thread].size(), kTasksEach);
    for (size_t task = 0; task < kTasksEach; ++task) ASSERT_EQ(seen[thread][task], task);
  }

  auto token = std::make_shared<int>(0);
  bool ranAfterClose = false;
  queue.post([token, &ranAfterClose] { ranAfterClose = true; });
  queue.close();
  queue.post([token, &ranAfterClose] { ranAfterClose = true; });
  pumpFor(0.1);
  EXPECT_FALSE(ranAfterClose);
  EXPECT_EQ(token.use_count(), 1) << "dropped tasks are destroyed";
}

// xdotool drives the real pointer of the virtual display.
void xdotool(const std::vector<std::string>& arguments) {
  std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  gint status = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           nullptr, nullptr, &status, &error))
      << (error ? error->message : "");
  ASSERT_EQ(status, 0);
  pumpFor(0.15);  // let the server deliver the events
}

struct Origin {
  int x = 0, y = 0;
};

Origin windowOrigin(LauncherShell& shell) {
  Origin origin;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(shell.window()->window())), &origin.x,
                        &origin.y);
  return origin;
}

gboolean recordPress(GtkWidget*, GdkEventButton*, gpointer presses) {
  ++*static_cast<int*>(presses);
  return TRUE;
}

TEST(ShellWindow, ClicksOutsideTheTornShapeFallThroughAndTheTopBandMovesTheWindow) {
  ShellHarness harness;
  ASSERT_TRUE(harness.shell->open());
  ASSERT_TRUE(pumpUntil([&] { return !harness.ofType("replies").empty(); }));
  const Origin start = windowOrigin(*harness.shell);
  EXPECT_EQ(start.x, (1920 - 1192) / 2) << "centred in the work area";
  EXPECT_EQ(start.y, (1080 - 692) / 2);

  // A window beneath the launcher records the presses that fall through.
  GtkWidget* beneath = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(beneath), start.x - 50, start.y - 50);
  gtk_window_resize(GTK_WINDOW(beneath), 1292, 792);
  int beneathPresses = 0;
  gtk_widget_add_events(beneath, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(beneath, "button-press-event", G_CALLBACK(recordPress), &beneathPresses);
  gtk_widget_show(beneath);
  gdk_window_lower(gtk_widget_get_window(beneath));
  harness.shell->window()->raise();
  pumpFor(0.3);

  auto click = [&](int x, int y) {
    xdotool({"mousemove", std::to_string(start.x + x), std::to_string(start.y + y)});
    xdotool({"click", "1"});
  };
  click(4, 4);      // the torn margin at the top-left corner
  click(600, 689);  // below the bottom edge
  EXPECT_TRUE(pumpUntil([&] { return beneathPresses == 2; }, 5))
      << "presses in the margin reach what lies beneath: " << beneathPresses;
  EXPECT_TRUE(harness.ofType("pressed").empty());

  click(600, 400);
  ASSERT_TRUE(pumpUntil([&] { return harness.ofType("pressed").size() == 1; }, 5));
  EXPECT_EQ(harness.ofType("pressed")[0]["x"], 600);
  EXPECT_EQ(beneathPresses, 2);

  // The band's right end belongs to the page's own buttons: a press there is the page's.
  click(1100, 30);
  ASSERT_TRUE(pumpUntil([&] { return harness.ofType("pressed").size() == 2; }, 5));
  EXPECT_EQ(windowOrigin(*harness.shell).x, start.x);

  // A press in the band drags the window along with the pointer.
  xdotool({"mousemove", std::to_string(start.x + 300), std::to_string(start.y + 30)});
  xdotool({"mousedown", "1"});
  xdotool({"mousemove", std::to_string(start.x + 360), std::to_string(start.y + 70)});
  xdotool({"mousemove", std::to_string(start.x + 380), std::to_string(start.y + 90)});
  xdotool({"mouseup", "1"});
  // The window may pass through the first pointer position on the way to the last one.
  EXPECT_TRUE(pumpUntil(
      [&] {
        const Origin moved = windowOrigin(*harness.shell);
        return moved.x - start.x == 80 && moved.y - start.y == 60;
      },
      5))
      << "the window moved by " << windowOrigin(*harness.shell).x - start.x << ", "
      << windowOrigin(*harness.shell).y - start.y;
  EXPECT_EQ(harness.ofType("pressed").size(), 2u) << "the drag press is not the page's";

  gtk_widget_destroy(beneath);
  harness.shell->close();
}

}  // namespace
}  // namespace mirel::launcher::shell
