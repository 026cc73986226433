// Two readers of one document held to one outcome: the same value (as `describe` writes it) or
// the same failure (its code and its text). For the documents that have a fast streaming reader
// beside the tree-based one; used by the fuzz targets in this folder.
//
//   checkReadersAgree([&] { return parseFast(text); }, [&] { return parseTree(text); }, describe);
#pragma once

#include <exception>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/failure.h"

namespace mirel::fuzz {

// What `read` gave, described, or how it failed.
template <typename Read, typename Describe>
std::string readerOutcome(const Read& read, const Describe& describe) {
  try {
    return describe(read());
  } catch (const platform::Failure& failure) {
    return std::string("failure ") + platform::failureCodeName(failure.code()) + ": " +
           failure.what();
  } catch (const std::exception& other) {
    return std::string("exception: ") + other.what();
  }
}

template <typename Fast, typename Tree, typename Describe>
void checkReadersAgree(const Fast& fast, const Tree& tree, const Describe& describe) {
  const std::string fastOutcome = readerOutcome(fast, describe);
  const std::string treeOutcome = readerOutcome(tree, describe);
  FUZZ_CHECK(fastOutcome == treeOutcome, fastOutcome + "\n  against the tree: " + treeOutcome);
}

}  // namespace mirel::fuzz
