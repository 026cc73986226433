#include "net/file_hash_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/failure.h"
#include "support/uneven_pieces.h"

namespace mirel::net {
namespace {

using platform::Failure;
using platform::FailureCode;
using Digest = platform::Sha256::Digest;

std::string contentOf(size_t size, int seed) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) % 251);
  return content;
}

void addUnevenly(FileHashQueue& queue, const std::string& content) {
  test::inUnevenPieces(content, [&](std::string_view piece) { queue.add(piece); });
}

TEST(FileHashQueue, ChecksEveryFileInOrderWithItsOwnDigest) {
  const std::vector<std::string> files = {
      contentOf(0, 1),                 // empty
      contentOf(1000, 2),              // small
      contentOf(1 << 20, 3),           // exactly one buffer
      contentOf(6 * 1048576 + 17, 4),  // more than all buffers together
      contentOf(0, 5),                 // empty again, after a long one
      contentOf(300000, 6),
  };
  std::vector<size_t> checkedOrder;
  std::vector<Digest> digests;
  FileHashQueue queue;
  for (size_t index = 0; index < files.size(); ++index) {
    addUnevenly(queue, files[index]);
    queue.end([&, index](const Digest& digest) {
      checkedOrder.push_back(index);
      digests.push_back(digest);
    });
  }
  queue.finish();
  ASSERT_EQ(checkedOrder.size(), files.size());
  for (size_t index = 0; index < files.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(checkedOrder[index], index);
    EXPECT_TRUE(digests[index] == platform::sha256(files[index]));
  }
}

TEST(FileHashQueue, DroppedBytesDoNotReachTheNextFile) {
  const struct {
    const char* why;
    size_t droppedSize;
  } rows[] = {
      {"dropped while its first buffer was still being filled", 1000},
      {"dropped after buffers were handed over", 3 * 1048576 + 5},
      {"dropped with nothing added", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string kept = contentOf(200000, 7);
    Digest digest{};
    FileHashQueue queue;
    queue.add(contentOf(row.droppedSize, 8));
    queue.drop();
    addUnevenly(queue, kept);
    queue.end([&](const Digest& got) { digest = got; });
    queue.finish();
    EXPECT_TRUE(digest == platform::sha256(kept));
  }
}

TEST(FileHashQueue, AFailedCheckStopsTheQueueAndReachesTheWorkerWithItsCode) {
  FileHashQueue queue;
  bool laterChecked = false;
  queue.add("first");
  queue.end([](const Digest&) {
    throw Failure(FailureCode::HashMismatch, "object hash mismatch for a");
  });
  // The hashing thread may fail the first file before the second is handed over; then the
  // second add() or end() is the call that throws.
  try {
    queue.add("second");
    queue.end([&](const Digest&) { laterChecked = true; });
    queue.finish();
    FAIL() << "neither add(), end() nor finish() threw";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::HashMismatch);
    EXPECT_STREQ(failure.what(), "object hash mismatch for a");
  }
  EXPECT_FALSE(laterChecked);
  EXPECT_THROW(queue.throwIfFailed(), Failure);
  // The worker learns of it at its next file as well, at the latest when a buffer is handed over.
  EXPECT_THROW(
      {
        queue.add(contentOf(2 << 20, 9));
        queue.end([](const Digest&) {});
      },
      Failure);
}

// Under the sanitizers: no hang, no leak, no race when the run ends without finish().
TEST(FileHashQueue, DestroyedWithWorkQueuedEndsItsThread) {
  FileHashQueue queue;
  for (int file = 0; file < 3; ++file) {
    queue.add(contentOf(3 << 20, file));
    queue.end([](const Digest&) {});
  }
  queue.add("a file never ended");
}

}  // namespace
}  // namespace mirel::net
