#include "launcher/shell/page_scripts.h"

#include <nlohmann/json.hpp>

namespace mirel::launcher::shell {
namespace {

constexpr int kMaximumNesting = 64;

// Reading and re-serialising recurse per nesting level; a page's message never needs more
// than a few, so deeper text is passed on unread instead of risking the stack.
bool nestingWithinLimit(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\')
        ++at;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaximumNesting) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string bridgeShimScript() {
  // This engine runs the script before the root element exists; the backgrounds are then
  // cleared as soon as the document has been parsed.
  return "(function(){"
         "if(!window.external)window.external={};"
         "window.external.invoke=function(m){if(typeof "
         "window.mirelPost==='function')window.mirelPost(m);};"
         "function clear(){"
         "if(document.documentElement)document.documentElement.style.background='transparent';"
         "if(document.body)document.body.style.background='transparent';}"
         "if(document.documentElement)clear();"
         "else document.addEventListener('DOMContentLoaded',clear);"
         "window.__MIREL_APPLY_TORN=function(){"
         "if(!window.__MIREL_TORN_CLIP)return;"
         "var l=document.getElementsByClassName('torn');"
         "for(var i=0;i<l.length;i++){l[i].style.clipPath=window.__MIREL_TORN_CLIP;"
         "l[i].style.webkitClipPath=window.__MIREL_TORN_CLIP;}};"
         "})();";
}

std::string bridgeMessageFromArguments(const std::string& argumentsJson) {
  if (!nestingWithinLimit(argumentsJson)) return argumentsJson;
  const nlohmann::json arguments = nlohmann::json::parse(argumentsJson, nullptr, false);
  if (arguments.is_discarded() || !arguments.is_array() || arguments.empty()) return argumentsJson;
  const nlohmann::json& first = arguments.front();
  if (first.is_string()) return first.get<std::string>();
  return first.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mirel::launcher::shell
