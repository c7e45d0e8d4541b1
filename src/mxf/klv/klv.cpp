/*
 * Decodes keys and BER lengths from a cursor, and does the same at a file offset by way of a small
 * buffer on the stack. The parsers build on each other, from the length to the header to the whole
 * KLV, and read first and ask the cursor afterwards whether the bytes were there. The memo stands
 * in front of ReadKlvHeader and falls back to it for an offset that it does not hold.
 */
#include "mxf/klv/klv.h"

namespace drevo::mxf {
namespace {

constexpr uint8_t kLongForm = 0x80;
constexpr size_t kMaxLengthBytes = 8;
constexpr size_t kMaxHeaderSize = sizeof(UL) + 1 + kMaxLengthBytes;

}  // namespace

std::optional<int64_t> ParseBERLength(BigEndianReader& bytes) {
  uint64_t length = bytes.U8();
  if (length >= kLongForm) {
    // The low bits count the bytes that follow: 83 01 00 00 has count 3 and gives the length
    // 65536.
    const size_t count = length - kLongForm;
    if (count > kMaxLengthBytes) return std::nullopt;
    length = bytes.Unsigned(count);
  }
  if (!bytes.Ok() || length > kMaxFileOffset) return std::nullopt;
  return length;
}

std::optional<KlvHeader> ParseKlvHeader(BigEndianReader& bytes) {
  const size_t start = bytes.Position();
  UL key{};
  bytes.CopyTo(key);
  const std::optional<int64_t> length = ParseBERLength(bytes);
  if (!length) return std::nullopt;
  return KlvHeader{key, *length, static_cast<int64_t>(bytes.Position() - start)};
}

std::optional<Klv> ParseKlv(BigEndianReader& bytes) {
  while (const std::optional<KlvHeader> header = ParseKlvHeader(bytes)) {
    const ByteView value = bytes.Bytes(header->length);
    if (!bytes.Ok()) break;
    if (!kFillKey.Matches(header->key)) return Klv{header->key, value};
  }
  return std::nullopt;
}

HRESULT ReadKlvHeader(CFileReader& file, int64_t offset, KlvHeader& header) {
  std::array<uint8_t, kMaxHeaderSize> buffer{};
  size_t count = 0;
  const HRESULT result = file.Read(offset, buffer, &count);
  BigEndianReader bytes(ByteView(buffer).first(count));
  const std::optional<KlvHeader> parsed = ParseKlvHeader(bytes);
  // A short read is no failure in itself: a KLV at the end of the file may have a header of 17
  // bytes where 25 were asked for.
  if (!parsed) return Failed(result) ? result : E_FAIL;
  // A long form without any bytes means "not known", and there is no stepping over that.
  if (!kSmpteKey.Matches(parsed->key) || buffer[sizeof(UL)] == kLongForm) return E_FAIL;
  header = *parsed;
  return S_OK;
}

void KlvHeaderMemo::Remember(int64_t offset, const KlvHeader& header) {
  // Some 2.5 MB, as much as the headers of a few thousand content packages take.
  constexpr size_t kMostHeaders = size_t{1} << 16;
  // Offsets must ascend, because Read finds them by binary search; walking the same bytes again
  // adds nothing.
  if (headers_.size() < kMostHeaders && (headers_.empty() || headers_.back().first < offset)) {
    headers_.emplace_back(offset, header);
  }
}

HRESULT KlvHeaderMemo::Read(CFileReader& file, int64_t offset, KlvHeader& header) const {
  const auto known = std::ranges::lower_bound(headers_, offset, {}, &std::pair<int64_t, KlvHeader>::first);
  if (known == headers_.end() || known->first != offset) return ReadKlvHeader(file, offset, header);
  header = known->second;
  return S_OK;
}

std::optional<int64_t> FindFirstKey(CFileReader& file, int64_t offset, int64_t range) {
  // It is nearly always right here.
  if (KlvHeader header; Succeeded(ReadKlvHeader(file, offset, header))) return offset;

  std::vector<uint8_t> bytes;
  if (Failed(file.ReadUpTo(offset, range, bytes))) return std::nullopt;
  const auto key = std::ranges::search(bytes, ByteView(kSmpteKey.Label()).first(4)).begin();
  // At least one length byte must follow the key. With no match the difference is 0, which ends
  // here too.
  if (static_cast<size_t>(bytes.end() - key) <= sizeof(UL)) return std::nullopt;
  return offset + (key - bytes.begin());
}

}  // namespace drevo::mxf
