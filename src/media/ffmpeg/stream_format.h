// The description of a stream that travels with each of its packets. It is enough to open a decoder without a demuxer.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drevo/result.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {

enum class MediaType : uint32_t { kNone = 0, kVideo = 1, kAudio = 2, kSubtitle = 3, kOther = 4 };

/// A codec's header bytes, followed by the zeros that FFmpeg's bit readers may run into.
class Extradata {
 public:
  Extradata() = default;
  explicit Extradata(std::span<const uint8_t> bytes);

  std::span<const uint8_t> Bytes() const { return {padded_.data(), Size()}; }
  size_t Size() const { return padded_.empty() ? 0 : padded_.size() - AV_INPUT_BUFFER_PADDING_SIZE; }

 private:
  std::vector<uint8_t> padded_;
};

struct MStreamFormat {
  MediaType mediaType = MediaType::kNone;
  Extradata extradata;
  AVRational timeBase = kTimeBase100ns;

  int32_t width = 0;
  int32_t height = 0;
  int32_t aspectX = 0;  ///< The display aspect in lowest terms; 0 : 1 when the stream gives none.
  int32_t aspectY = 0;
  double frameRate = 0;

  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t blockAlign = 0;

  int32_t bitsPerCodedSample = 0;
  int32_t bitRate = 0;
  /// The name of FFmpeg's decoder; without one the codec tag as text; else empty.
  std::string codecName;

  /// All else that the source knows, such as pixel format, tag and field order; null in a record filled by hand.
  std::shared_ptr<const AVCodecParameters> parameters;

  /// Looks the name up only in a record without `parameters`.
  AVCodecID CodecId() const;
};

/// Built once for a stream and shared by its packets, so equal pointers mean an unchanged format.
using StreamFormatPtr = std::shared_ptr<const MStreamFormat>;

/// Empty when the parameters have none.
std::span<const uint8_t> ExtradataOf(const AVCodecParameters& parameters);

/// Replaces the parameters' extradata by a padded copy of `bytes`.
HRESULT SetExtradata(AVCodecParameters& parameters, std::span<const uint8_t> bytes);

MStreamFormat FillStreamFormat(const AVStream& stream, const CodecTiming& timing);

/// Whether `FillStreamFormat` would still give `format`, which it made. Cheap enough to ask for every packet.
bool DescribesStream(const MStreamFormat& format, const AVStream& stream, const CodecTiming& timing);

/// The reverse of `FillStreamFormat`: makes a new stream fit to open a decoder on.
HRESULT FillStreamFromFormat(const MStreamFormat& format, AVStream& stream);

/// Whether packets of `format` need another decoder than `codec` opened with `parameters`; true when either is null.
/// What the record leaves unset does not count.
bool IsStreamFormatChanged(const MStreamFormat& format, const AVCodec* codec, const AVCodecParameters* parameters);

}  // namespace drevo
