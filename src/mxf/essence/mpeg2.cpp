#include "mxf/essence/describe.h"
#include "mxf/essence/start_codes.h"

namespace drevo::mxf {
namespace {

constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr size_t kSequenceExtensionSize = 10;

/// Both from their start codes on.
struct SequenceHeader {
  ByteView header;
  ByteView extension;
};

std::optional<SequenceHeader> FindMPEG2SequenceHeader(ByteView bytes) {
  constexpr size_t kFixedSize = 12;
  constexpr size_t kMatrixSize = 64;
  constexpr int kSequenceExtensionId = 1;

  bytes = FindStartCode(bytes, kSequenceHeaderCode);
  size_t size = kFixedSize;
  // The flag of each quantiser matrix is in the last byte before it.
  for (const uint8_t matrixFlag : {0x02, 0x01}) {
    if (size <= bytes.size() && bytes[size - 1] & matrixFlag) size += kMatrixSize;
  }
  if (size > bytes.size()) return std::nullopt;

  const ByteView extension = FindStartCode(bytes.subspan(size));
  if (extension.size() < kSequenceExtensionSize || extension[3] != kExtensionCode ||
      extension[4] >> 4 != kSequenceExtensionId) {
    return std::nullopt;
  }
  return SequenceHeader{bytes.first(size), extension.first(kSequenceExtensionSize)};
}

Rational GetMPEG2AspectRatio(ByteView header, uint32_t width, uint32_t height) {
  switch (header[7] >> 4) {
    case 1: return {width, height};
    case 3: return {16, 9};
    case 4: return {221, 100};
    default: return {4, 3};
  }
}

/// In bits a second, or 0 for the value that stands for a variable rate.
int64_t GetMPEG2BitRate(const SequenceHeader& sequence) {
  constexpr uint32_t kVariable = 0x3FFFF;
  constexpr int64_t kUnitBits = 400;
  const ByteView header = sequence.header;
  const ByteView extension = sequence.extension;
  const uint32_t value = header[8] << 10 | header[9] << 2 | header[10] >> 6;
  const uint32_t high = (extension[6] & 0x1F) << 7 | extension[7] >> 1;
  return value == kVariable && high == 0 ? 0 : (int64_t{high} << 18 | value) * kUnitBits;
}

bool IsPredictedPicture(ByteView element) {
  constexpr int kIntraCoded = 1;
  const ByteView picture = FindStartCode(element, kPictureCode);
  return picture.size() > 5 && (picture[5] >> 3 & 7) != kIntraCoded;
}

}  // namespace

HRESULT DescribeMpeg2(const IDataSource& source, EssenceFormat& format) {
  const ProbedElement first(source, 0);
  if (Failed(first.Result())) return first.Result();
  const std::optional<SequenceHeader> sequence = FindMPEG2SequenceHeader(first.Bytes());
  if (!sequence) return kErrInvalidMediaType;
  // Without an index we know neither the key frames nor the display order.
  if (source.GetCodingOrder() == CodingOrder::kUnknown && IsPredictedPicture(ProbedElement(source, 1).Bytes())) {
    return E_FAIL;
  }

  const auto& [header, extension] = *sequence;
  format.codec = AV_CODEC_ID_MPEG2VIDEO;
  format.width = (extension[5] & 1) << 13 | (extension[6] >> 7) << 12 | header[4] << 4 | header[5] >> 4;
  format.height = (extension[6] >> 5 & 3) << 12 | (header[5] & 15) << 8 | header[6];
  format.displayAspect = GetMPEG2AspectRatio(header, format.width, format.height);
  // The escape bit is not part of the profile, as FFmpeg reads it.
  const int profileAndLevel = (extension[4] & 15) << 4 | extension[5] >> 4;
  format.profile = profileAndLevel >> 4 & 7;
  format.level = profileAndLevel & 15;
  format.bitRate = GetMPEG2BitRate(*sequence);
  format.reorders = !(extension[9] & 0x80);  // Not low_delay: there may be B pictures.
  format.extradata.assign(header.begin(), header.end());
  format.extradata.insert(format.extradata.end(), extension.begin(), extension.end());
  return S_OK;
}

}  // namespace drevo::mxf
