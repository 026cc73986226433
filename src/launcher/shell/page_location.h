// Which file shows which page (from the page table, launcher/pages.h), the URL it is loaded from,
// where the pages live, and which URLs the web view may load at all.
//
// Pure functions (the last two read the file system to resolve links); the start-up and the
// web view call them on the UI thread.
//
//   const std::filesystem::path uiRoot = canonicalUiRoot("/opt/mirel/ui");
//   std::string url = pageUrl(uiRoot, "main");        // "file:///opt/mirel/ui/main.html"
//   if (!uriInsideUiRoot(url + "#top", uiRoot)) return;  // any other URI is refused
#pragma once

#include <filesystem>
#include <string>

#include "launcher/pages.h"

namespace mirel::launcher::shell {

// The file of the page called `pageName` (launcher/pages.h); the main page's for any other
// name, as the window shows the main page for every phase without a page of its own.
std::string pageFileName(const std::string& pageName);

// The page the window opens with: `startPage`, or the login page when none was asked for.
std::string firstPageName(const std::string& startPage);

// The file that must exist before the window opens with `firstPage`: the page's file; for a
// name that is no page "<name>.html", so that a mistyped start page reports the pages
// missing instead of opening another page.
std::string firstPageFile(const std::string& firstPage);

// "file://" + the page's path (forward slashes; "file:///" before a drive letter). Characters
// that would end or change a URL's path ("%", "#", "?", blanks and control characters) are
// percent-encoded; all others stand as they are.
std::string pageUrl(const std::filesystem::path& uiRoot, const std::string& pageName);

// The folder of the pages when none was given: "ui" beside the executable (the build tree
// has its own copy there, as an installation has), made weakly canonical and absolute.
// Nothing outside the program's folder is ever taken instead.
std::filesystem::path chooseUiRoot(const std::filesystem::path& executableFolder);

// A given folder made weakly canonical and absolute; unchanged when that fails.
std::filesystem::path canonicalUiRoot(const std::filesystem::path& uiRoot);

// True only for a "file:" URL without host (or "localhost") whose decoded path, with every
// link resolved, lies inside `uiRoot` (itself canonical). Query and fragment are ignored;
// malformed escapes and NUL bytes are refused.
bool uriInsideUiRoot(const std::string& uri, const std::filesystem::path& uiRoot);

}  // namespace mirel::launcher::shell
