/*
 * Turns the argument list into launch options and, for two service addresses, into direct changes
 * of the caller's settings. readCommandLine walks the list once from left to right, so a repeated
 * option overwrites the earlier value, and it hands numbers to readDecimal. The two text functions
 * return fixed German messages and print nothing themselves.
 */
#include "launcher/shell/command_line.h"

#include <cctype>
#include <string_view>

#include "platform/paths.h"

namespace mirel::launcher::shell {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// A bad number cannot be told from a real zero: "abc", "" and "0" all give 0. "150%" gives 150,
// because reading stops at the first character that is no digit.
int32_t readDecimal(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  bool anyDigit = false;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    anyDigit = true;
    value = value * 10 + (text[at] - '0');
    // Checked after every digit, so value is at most INT32_MAX before the next multiplication and
    // the 64-bit arithmetic cannot overflow, however long the input is.
    if (value > INT32_MAX) return 0;
  }
  if (!anyDigit) return 0;
  return static_cast<int32_t>(negative ? -value : value);
}

const std::string& launcherHelpText() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string text =
      "Aufruf: mirel-launcher [Optionen]\n"
      "\n"
      "Der Launcher von Velmora: anmelden, installieren, aktualisieren und spielen.\n"
      "\n"
      "Optionen:\n"
      "  --demo                   alle Seiten mit Beispieldaten, ohne Server\n"
      "  --page <name>            mit dieser Seite beginnen (login, main, update, steam,\n"
      "                           settings, nda); schaltet den Demo-Modus ein\n"
      "  --screenshot <datei>     ein Bildschirmfoto der Seite als BMP schreiben und enden\n"
      "  --shot-scale <prozent>   Größe des Bildschirmfotos, 50 bis 300\n"
      "  --account-url <url>      Adresse des Anmeldedienstes\n"
      "  --channel <url>          Adresse des Live-Kanals\n"
      "  --ui-root <ordner>       Ordner mit den Seiten\n"
      "  --version                Name und Version des Programms\n"
      "  --help                   diese Hilfe\n"
      "\n"
      "Der Launcher braucht eine grafische Sitzung; mirel-update aktualisiert auch ohne.\n";
  return text;
}

const std::string& noDisplayText() {
  static const std::string text =
      "mirel-launcher: keine Anzeige gefunden (DISPLAY und WAYLAND_DISPLAY sind nicht gesetzt "
      "oder nicht erreichbar). Der Launcher braucht eine grafische Sitzung; ohne sie "
      "aktualisiert mirel-update das Spiel. [no_display]\n";
  return text;
}

bool readCommandLine(const std::vector<std::string>& arguments, LaunchOptions& options,
                     LauncherSettings& settings) {
  bool settingsChanged = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // An option that still needs its value in last place fails this test and falls through every
    // branch, which leaves options and settings as they were.
    const bool hasValue = index + 1 < arguments.size();
    if (argument == "--demo") {
      options.demoMode = true;
    } else if ((argument == "--screen" || argument == "--page") && hasValue) {
      // Advancing index keeps the loop from reading the value as an option. A value that begins
      // with dashes is taken too: "--page --demo" makes "--demo" the start page.
      options.startPage = arguments[++index];
      options.demoMode = true;
    } else if (startsWith(argument, "--page=")) {
      options.startPage = argument.substr(7);
      options.demoMode = true;
    } else if (argument == "--screenshot" && hasValue) {
      options.screenshotPath = platform::pathFromUtf8(arguments[++index]);
      options.demoMode = true;
    } else if (startsWith(argument, "--screenshot=")) {
      options.screenshotPath = platform::pathFromUtf8(argument.substr(13));
      options.demoMode = true;
    } else if (argument == "--account-url" && hasValue) {
      settings.accountServiceUrl = arguments[++index];
      settingsChanged = true;
    } else if (argument == "--channel" && hasValue) {
      // Replaces only the live address. settings.channel stays as it is, so with "test" selected
      // activeChannelUrl keeps returning testChannelUrl.
      settings.liveChannelUrl = arguments[++index];
      settingsChanged = true;
    } else if (argument == "--ui-root" && hasValue) {
      options.uiRoot = platform::pathFromUtf8(arguments[++index]);
    } else if (startsWith(argument, "--shot-scale=")) {
      options.shotScale = readDecimal(argument.substr(13));
      options.demoMode = true;
    } else if (argument == "--shot-scale" && hasValue) {
      options.shotScale = readDecimal(arguments[++index]);
      options.demoMode = true;
    }
  }
  return settingsChanged;
}

}  // namespace mirel::launcher::shell
