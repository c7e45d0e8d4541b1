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
  if (!parsed) return Failed(result) ? result : E_FAIL;
  // A long form without any bytes means "not known", and there is no stepping over that.
  if (!kSmpteKey.Matches(parsed->key) || buffer[sizeof(UL)] == kLongForm) return E_FAIL;
  header = *parsed;
  return S_OK;
}

std::optional<int64_t> FindFirstKey(CFileReader& file, int64_t offset, int64_t range) {
  // It is nearly always right here.
  if (KlvHeader header; Succeeded(ReadKlvHeader(file, offset, header))) return offset;

  std::vector<uint8_t> bytes;
  if (Failed(file.ReadUpTo(offset, range, bytes))) return std::nullopt;
  const auto key = std::ranges::search(bytes, ByteView(kSmpteKey.Label()).first(4)).begin();
  if (static_cast<size_t>(bytes.end() - key) <= sizeof(UL)) return std::nullopt;
  return offset + (key - bytes.begin());
}

}  // namespace drevo::mxf
