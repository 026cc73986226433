// Readers of the two large documents of an update run, "release.json" and "installed.json",
// that fill the engine's structures straight from the parser's events instead of building a
// whole JSON tree first (which for 100,000 files costs more time and memory than the rest of
// an up-to-date run).
//
// They are the fast path of parseReleaseManifest and readInstalledState, not a second
// definition of the formats: they take only documents whose every value has the expected type
// and no known key twice, and give nothing for anything else, whereupon the tree-based reader
// runs and produces its result or its exact failure. The manifest's rules beyond types (path
// rules, clashes) are not repeated here: both readers call the one set in manifest_rules.h. So
// for every input the outcome is the tree-based reader's; a type or shape rule added to a
// tree-based reader must be added here as well (or make this reader give up).
// tests/engine/release/streaming_readers_test.cpp holds both to the same results.
//
// Pure functions; any thread.
//
//   auto read = [](std::string_view text) {
//     if (std::optional<ReleaseManifest> fast = readManifestStreaming(text)) return *fast;
//     return parseReleaseManifestTree(text);  // the slow way, with its exact failure text
//   };
#pragma once

#include <optional>
#include <string_view>

#include "engine/installed_state.h"
#include "engine/release/manifest.h"

namespace mirel::engine {

// Nothing unless `text` is strict JSON (a leading UTF-8 byte-order mark allowed) with the
// members parseReleaseManifest requires, each of its type, whole numbers within range, "files"
// an array, no known member twice in one object. Otherwise the manifest after the rules of
// manifest_rules.h, whose Failure(BadManifest) it throws.
std::optional<ReleaseManifest> readManifestStreaming(std::string_view text);

// The record when `text` is a JSON object whose known members have their types ("files" an
// array of objects with string "path" and "sha256"), numbers within range, no known member
// twice in one object. Nothing otherwise.
std::optional<InstalledState> readInstalledStateStreaming(std::string_view text);

}  // namespace mirel::engine
