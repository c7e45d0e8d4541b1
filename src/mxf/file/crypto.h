// Encrypted essence (SMPTE 429-6): each element is a triplet, encrypted with AES-128 in CBC mode.
#pragma once

#include "media/ffmpeg/owners.h"
#include "mxf/metadata/header_metadata.h"

namespace drevo::mxf {

using AesKey = std::array<uint8_t, 16>;

struct CCryptoContext {
  UL contextId{};
  UL sourceContainer{};
  /// A file holds no keys; its clip list does.
  std::optional<AesKey> key;
};

/// In file order. E_FAIL when one is incomplete.
HRESULT LoadCryptoContexts(const HeaderMetadata& metadata, std::vector<CCryptoContext>& contexts);
/// Null when there is none.
const CCryptoContext* FindCryptoContext(std::span<const CCryptoContext> contexts, const UL& link);

/// A view of a triplet's value.
struct CEncryptedTriplet {
  /// Nothing when its items are malformed or their lengths disagree.
  static std::optional<CEncryptedTriplet> ParseValue(ByteView value);

  /// Gives the empty `packet` the plain element. E_ACCESSDENIED when the context's key is wrong or missing.
  HRESULT Decrypt(const CCryptoContext& context, AVPacket& packet) const;

  UL contextLink{};
  uint64_t plaintextOffset = 0;
  UL sourceKey{};
  uint64_t sourceLength = 0;
  /// The initialisation vector, a check block, `plaintextOffset` plain bytes, and the rest in whole blocks.
  ByteView encrypted;
};

}  // namespace drevo::mxf
