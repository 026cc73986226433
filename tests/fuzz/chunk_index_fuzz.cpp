// Fuzz target: parseChunkIndex (the reader of a chunk index a server sends) on any bytes. The
// first 8 bytes (little-endian) are the file size the manifest gives; the rest is the index.
//
// Beyond not crashing: every refusal is a Failure with the code bad_manifest. An index that is
// accepted describes exactly the file of that size with chunks the parameters allow, holds no
// more entries than the bound, is no longer than maximumChunkIndexBytes (the most a fetch
// reads), and is written again byte for byte as it came.
#include <cstring>
#include <string>

#include "engine/chunks/chunk_index.h"
#include "engine/chunks/chunking.h"
#include "fuzz/fuzz_check.h"
#include "platform/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t fileSize = 0;
  for (size_t i = 0; i < 8 && i < size; ++i) fileSize |= static_cast<uint64_t>(data[i]) << (8 * i);
  std::string_view bytes = mirel::fuzz::asText(data, size);
  bytes.remove_prefix(std::min<size_t>(8, size));
  mirel::engine::ChunkIndex index;
  try {
    index = mirel::engine::parseChunkIndex(bytes, fileSize);
  } catch (const mirel::platform::Failure& failure) {
    FUZZ_CHECK(failure.code() == mirel::platform::FailureCode::BadManifest, failure.what());
    return 0;
  } catch (const std::exception& other) {
    mirel::fuzz::failCheck("refusals are Failure(BadManifest)", other.what(), __FILE__, __LINE__);
  }
  const std::string sizeText = std::to_string(fileSize);
  FUZZ_CHECK(mirel::engine::areUsableChunkParameters(index.parameters), sizeText);
  FUZZ_CHECK(index.fileSize == fileSize, sizeText);
  FUZZ_CHECK(index.chunks.size() <= mirel::engine::kMaximumIndexedChunks, sizeText);
  FUZZ_CHECK(bytes.size() <= mirel::engine::maximumChunkIndexBytes(fileSize), sizeText);
  FUZZ_CHECK(fileSize == 0 || !index.chunks.empty(), sizeText);
  uint64_t total = 0;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const uint32_t chunk = index.chunks[i].size;
    const bool last = i + 1 == index.chunks.size();
    FUZZ_CHECK(chunk >= (last ? 1 : index.parameters.minimum) && chunk <= index.parameters.maximum,
               std::to_string(i));
    total += chunk;
  }
  FUZZ_CHECK(total == fileSize, sizeText);
  FUZZ_CHECK(mirel::engine::serializeChunkIndex(index) == bytes, sizeText);
  return 0;
}
