/*
 * Builds the bytes of a trust-anchors file and reads the text form of its records.
 * buildTrustAnchors lays out the whole file as zeros and then writes each field at its fixed
 * offset, so whatever is not written stays zero. parseAnchorRecord splits its text at the commas,
 * reads both times through parseTimeText and returns a record the builder can take. Input that
 * breaks a rule ends in fail, which throws, so no partial result comes back.
 */
#include "publisher/anchors.h"

#include <charconv>
#include <chrono>
#include <stdexcept>

#include "engine/release/trust_anchors_format.h"
#include "platform/sha256.h"

namespace mirel::publisher {
namespace {

namespace format = engine::anchors_format;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Lowest byte first: 258 in two bytes becomes 02 01. Higher bytes that do not fit are dropped, so
// the caller checks the range, and `out` must already be long enough.
void putLittleEndian(std::string& out, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void putBytes(std::string& out, size_t offset, const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) out[offset + i] = static_cast<char>(data[i]);
}

// The whole text must be the number: "12x" fails because the reading stops at the x. Overflow, a
// leading blank and a plus sign fail too, and a minus sign passes only for signed types. After a
// failure `value` may have changed.
template <typename Integer>
bool parseInteger(std::string_view text, Integer& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Cuts at no more than maxFields - 1 commas: with 6, "1,K,0,9,1,a,b" ends in the field "a,b". The
// fields are views into `text`, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view text, size_t maxFields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < maxFields) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    fields.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  fields.push_back(text);  // the label may contain commas
  return fields;
}

}  // namespace

std::string buildTrustAnchors(const PublicKey& root, const SecretKey* rootSecret,
                              const std::vector<AnchorRecord>& records) {
  if (records.size() > format::kMaximumRecords)
    fail("a trust-anchors file holds at most 65535 records");
  // Signatures made with another key would not verify against the root key stored in the header.
  if (rootSecret && rootSecret->publicKey() != root)
    fail("the root secret key does not match the root public key");
  std::string out(format::kHeaderSize + format::kRecordSize * records.size(), '\0');
  out.replace(0, format::kMagic.size(), format::kMagic);
  putLittleEndian(out, format::kVersionAt, format::kFormatVersion, 2);
  putBytes(out, format::kRootAt, root.data(), root.size());
  putLittleEndian(out, format::kCountAt, records.size(), 2);
  for (size_t index = 0; index < records.size(); ++index) {
    const AnchorRecord& record = records[index];
    if (record.label.size() > format::kLabelSize)
      fail("an anchor label has at most 32 bytes: " + record.label);
    size_t base = format::kHeaderSize + format::kRecordSize * index;
    platform::Sha256::Digest keyHash = platform::sha256(
        std::string_view(reinterpret_cast<const char*>(record.key.data()), record.key.size()));
    // The record opens with the first kKeyIdentifierSize bytes of the key's SHA-256 hash.
    putBytes(out, base, keyHash.data(), format::kKeyIdentifierSize);
    out[base + format::kRoleAt] = static_cast<char>(record.role);
    // Zeros fill the rest of the label field; a label above the limit would run over the bytes
    // behind it.
    out.replace(base + format::kLabelAt, record.label.size(), record.label);
    putBytes(out, base + format::kKeyAt, record.key.data(), record.key.size());
    // A negative time is stored in two's complement: -1 becomes eight ff bytes.
    putLittleEndian(out, base + format::kValidFromAt, static_cast<uint64_t>(record.validFrom), 8);
    putLittleEndian(out, base + format::kValidUntilAt, static_cast<uint64_t>(record.validUntil), 8);
    out[base + format::kStatusAt] = static_cast<char>(record.status);
    // Signing comes last because it covers the first kSignedPart bytes of the record as they
    // stand; changing them afterwards would break the signature, which goes right behind them.
    if (rootSecret) {
      std::string signature =
          rootSecret->sign(std::string_view(out).substr(base, format::kSignedPart));
      out.replace(base + format::kSignedPart, signature.size(), signature);
    }
  }
  return out;
}

int64_t parseTimeText(std::string_view text) {
  int64_t seconds = 0;
  // A plain number is tried first, so "2024" means 2024 seconds after 1970, not a year.
  if (parseInteger(text, seconds)) return seconds;
  // YYYY-MM-DDTHH:MM:SSZ
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test must stay in front: it keeps the indexing after it inside the text.
  bool shaped = text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
                text[13] == ':' && text[16] == ':' && text[19] == 'Z' &&
                parseInteger(text.substr(0, 4), year) && parseInteger(text.substr(5, 2), month) &&
                parseInteger(text.substr(8, 2), day) && parseInteger(text.substr(11, 2), hour) &&
                parseInteger(text.substr(14, 2), minute) &&
                parseInteger(text.substr(17, 2), second);
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // date.ok() refuses days the calendar lacks, such as 30 February; a leap second (60) is refused
  // as well.
  if (!shaped || !date.ok() || hour > 23 || minute > 59 || second > 59) {
    fail("not a time (seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ): " + std::string(text));
  }
  // Whole days become seconds first: 1970-01-02T00:01:05Z gives 86400 + 0 + 60 + 5 = 86465.
  return sys_days(date).time_since_epoch() / std::chrono::seconds(1) + hour * 3600 + minute * 60 +
         second;
}

AnchorRecord parseAnchorRecord(std::string_view text) {
  const std::string shape = "ROLE,PUBLIC_KEY_HEX,VALID_FROM,VALID_UNTIL[,STATUS[,LABEL]]";
  std::vector<std::string_view> fields = splitFields(text, 6);
  if (fields.size() < 4) fail("an anchor record is " + shape + ": " + std::string(text));
  AnchorRecord record;
  unsigned number = 0;
  if (fields[0] == "update-test") {
    record.role = static_cast<uint8_t>(engine::AnchorRole::UpdateTest);
  } else if (fields[0] == "update-live") {
    record.role = static_cast<uint8_t>(engine::AnchorRole::UpdateLive);
  } else if (parseInteger(fields[0], number) && number <= 255) {
    record.role = static_cast<uint8_t>(number);
  } else {
    fail("unknown anchor role (update-test, update-live or 0..255): " + std::string(fields[0]));
  }
  std::optional<PublicKey> key = parsePublicKeyHex(fields[1]);
  if (!key) fail("an anchor's public key must be 64 hex digits: " + std::string(fields[1]));
  record.key = *key;
  record.validFrom = parseTimeText(fields[2]);
  record.validUntil = parseTimeText(fields[3]);
  // Equal times pass.
  if (record.validUntil < record.validFrom)
    fail("an anchor record ends before it begins: " + std::string(text));
  if (fields.size() > 4) {
    // The range is tested before the cast, which would turn 256 into 0. A missing status keeps the
    // default, but an empty one, as in ",,label", is an error.
    if (!parseInteger(fields[4], number) || number > 255) {
      fail("an anchor status is a number 0..255: " + std::string(fields[4]));
    }
    record.status = static_cast<uint8_t>(number);
  }
  if (fields.size() > 5) record.label = std::string(fields[5]);
  if (record.label.size() > format::kLabelSize)
    fail("an anchor label has at most 32 bytes: " + record.label);
  return record;
}

}  // namespace mirel::publisher
