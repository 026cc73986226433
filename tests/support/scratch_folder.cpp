/*
 * Makes uniquely named folders and ties their removal to an object's lifetime.
 * createUniqueFolder() draws random names until one is new, and ScratchFolder keeps the resulting
 * path and deletes the tree in its destructor.
 */
#include "support/scratch_folder.h"

#include <random>
#include <system_error>

namespace mirel::test {

std::filesystem::path createUniqueFolder(std::string_view label,
                                         const std::filesystem::path& parent) {
  const std::filesystem::path base =
      parent.empty() ? std::filesystem::temp_directory_path() : parent;
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 generator(seed());
  // Both bounds are inclusive and sizeof counts the terminating null: 62 characters give 63 - 2 =
  // 61, the last valid index.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
  // create_directory refuses an existing name, so a name taken meanwhile only means another draw.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'x');
    for (char& letter : suffix) letter = kLetters[pick(generator)];
    const std::filesystem::path candidate = base / ("mirel-" + std::string(label) + "-" + suffix);
    std::error_code error;
    if (!std::filesystem::create_directory(candidate, error)) {
      // False without an error means the folder already exists; any real error throws at once
      // instead of using up the attempts.
      if (!error) continue;
      throw std::runtime_error("cannot create temporary folder " + candidate.string() + ": " +
                               error.message());
    }
    std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
    return candidate;
  }
  throw std::runtime_error("cannot create temporary folder below " + base.string());
}

ScratchFolder::ScratchFolder(std::string_view label, const std::filesystem::path& parent)
    : path_(createUniqueFolder(label, parent)) {}

ScratchFolder::~ScratchFolder() {
  // The overload with an error code does not throw on file system errors, which a destructor must
  // not let out.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace mirel::test
