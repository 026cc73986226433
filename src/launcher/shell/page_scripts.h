// The scripts the launcher puts into its pages and the reading of what the pages send.
//
// Pure; the web view's owner uses them on the UI thread.
//
//   std::string initScript = bridgeShimScript();  // in front of every page, after the clip script
//   std::string message = bridgeMessageFromArguments(R"(["{\"type\":\"ready\"}"])");
#pragma once

#include <string>

namespace mirel::launcher::shell {

// The name of the function the pages call, and the title of the window.
inline constexpr const char kBridgeFunctionName[] = "mirelPost";
inline constexpr const char kWindowTitle[] = "Velmora – Launcher";

// Run after every size change: the pages refit their design canvas.
inline constexpr const char kFitScript[] = "window.MIRELFit&&MIRELFit.fit&&MIRELFit.fit();";

// At the start of every document: window.external.invoke forwards to window.mirelPost; the
// document's background becomes transparent; window.__MIREL_APPLY_TORN clips every element
// of class "torn" to window.__MIREL_TORN_CLIP when that is set.
std::string bridgeShimScript();

// The message inside the JSON text of a call's argument list: the first argument's content
// when it is a string, its compact JSON when it is anything else; the text unchanged when it
// is not a JSON array with at least one element. Never fails.
std::string bridgeMessageFromArguments(const std::string& argumentsJson);

}  // namespace mirel::launcher::shell
