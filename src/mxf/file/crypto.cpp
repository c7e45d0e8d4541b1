/*
 * Reads the crypto contexts that a file's metadata lists and decrypts elements that refer to them.
 * ParseValue splits a triplet into views and checks its lengths against each other; Decrypt relies
 * on those checks and must only follow a successful parse. A context comes from LoadCryptoContexts
 * without a key, which has to be set before Decrypt can succeed. One CBC chain runs through the
 * check block and on into the encrypted data.
 */
#include "mxf/file/crypto.h"

#include "core/copy_values.h"

extern "C" {
#include <libavutil/aes.h>
}

namespace drevo::mxf {
namespace {

constexpr ULPattern kContextIdProperty = "06.0e.2b.34.01.01.01.xx.01.01.15.11.00.00.00.00";
constexpr ULPattern kSourceContainerProperty = "06.0e.2b.34.01.01.01.xx.06.01.01.02.02.00.00.00";
constexpr ULPattern kCipherProperty = "06.0e.2b.34.01.01.01.xx.02.09.03.01.01.00.00.00";
constexpr ULPattern kKeyIdProperty = "06.0e.2b.34.01.01.01.xx.02.09.03.01.02.00.00.00";

constexpr size_t kBlockSize = 16;
constexpr size_t kPreambleSize = 2 * kBlockSize;
constexpr std::string_view kCheckValue = "CHUKCHUKCHUKCHUK";

/// Decrypts one chain of blocks, in as many runs as it comes in.
class CbcDecryptor {
 public:
  CbcDecryptor(const AesKey& key, ByteView vector) {
    if (!aes_) throw std::bad_alloc();
    av_aes_init(aes_.get(), key.data(), 8 * sizeof(AesKey), /*decrypt=*/1);
    CopyValues(vector, chain_.begin());
  }

  void Decrypt(ByteView blocks, uint8_t* plain) {
    const int count = static_cast<int>(blocks.size() / kBlockSize);
    // FFmpeg leaves the last cipher block in `chain_`, so the next call continues where this one
    // stopped.
    av_aes_crypt(aes_.get(), plain, blocks.data(), count, chain_.data(), /*decrypt=*/1);
  }

 private:
  std::unique_ptr<AVAES, decltype(&av_free)> aes_{av_aes_alloc(), av_free};
  std::array<uint8_t, kBlockSize> chain_{};
};

}  // namespace

HRESULT LoadCryptoContexts(const HeaderMetadata& metadata, std::vector<CCryptoContext>& contexts) {
  for (const CMetadataObject& set : metadata.Sets()) {
    if (!kCryptoContextKey.Matches(set.Key())) continue;
    const auto read = [&](const ULPattern& property) {
      const std::optional<LocalTag> tag = set.FindTag(property);
      return tag ? set.GetUL(*tag) : std::nullopt;
    };
    const std::optional<UL> id = read(kContextIdProperty);
    const std::optional<UL> container = read(kSourceContainerProperty);
    // The cipher and key properties must be present, but their values are not compared with
    // anything here.
    if (!id || !container || !read(kCipherProperty) || !read(kKeyIdProperty)) return E_FAIL;
    contexts.push_back({*id, *container});
  }
  return S_OK;
}

const CCryptoContext* FindCryptoContext(std::span<const CCryptoContext> contexts, const UL& link) {
  const auto found =
      std::ranges::find_if(contexts, [&](const CCryptoContext& each) { return SameUL(each.contextId, link); });
  return found != contexts.end() ? &*found : nullptr;
}

std::optional<CEncryptedTriplet> CEncryptedTriplet::ParseValue(ByteView value) {
  BigEndianReader items(value);
  bool wellFormed = true;
  // An empty item reads as zero.
  const auto item = [&](int64_t size) {
    const std::optional<int64_t> length = ParseBERLength(items);
    // One bad length makes the flag false for good. Reading goes on regardless, and the result is
    // judged once all the items are in.
    wellFormed = wellFormed && (length == size || length == 0);
    return items.Sub(length.value_or(0));
  };

  CEncryptedTriplet triplet;
  item(sizeof(UL)).CopyTo(triplet.contextLink);
  triplet.plaintextOffset = item(sizeof(uint64_t)).U64();
  item(sizeof(UL)).CopyTo(triplet.sourceKey);
  triplet.sourceLength = item(sizeof(uint64_t)).U64();
  triplet.encrypted = items.Bytes(ParseBERLength(items).value_or(0));

  const size_t size = triplet.encrypted.size();
  // The size is tested first so that the subtraction cannot wrap. With 20 plain bytes and a source
  // length of 100, 148 bytes pass: 148 - 32 = 116 holds the source, and 148 - 20 = 128 is eight
  // blocks. The preamble is two blocks itself, so it does not disturb the last test.
  if (!wellFormed || size < kPreambleSize || triplet.sourceLength > size - kPreambleSize ||
      triplet.plaintextOffset > triplet.sourceLength || (size - triplet.plaintextOffset) % kBlockSize != 0) {
    return std::nullopt;
  }
  return triplet;
}

HRESULT CEncryptedTriplet::Decrypt(const CCryptoContext& context, AVPacket& packet) const {
  if (!context.key) return E_ACCESSDENIED;
  BigEndianReader bytes(encrypted);
  CbcDecryptor decryptor(*context.key, bytes.Bytes(kBlockSize));
  std::array<uint8_t, kBlockSize> check{};
  // The check block has to be decrypted before the data even if its result were not wanted,
  // because its cipher text is the chain value for the first data block.
  decryptor.Decrypt(bytes.Bytes(kBlockSize), check.data());
  if (!std::ranges::equal(check, kCheckValue)) return E_ACCESSDENIED;

  if (av_new_packet(&packet, static_cast<int>(bytes.Remaining())) < 0) return E_OUTOFMEMORY;
  // The plain bytes are not part of the chain; they are copied first, which leaves the reader at
  // the encrypted rest.
  bytes.CopyTo({packet.data, plaintextOffset});
  decryptor.Decrypt(bytes.Rest(), packet.data + plaintextOffset);
  // The packet was allocated for whole blocks, since decryption writes those. The cut drops the
  // padding, in the example above from 116 bytes to 100.
  av_shrink_packet(&packet, static_cast<int>(sourceLength));
  return S_OK;
}

}  // namespace drevo::mxf
