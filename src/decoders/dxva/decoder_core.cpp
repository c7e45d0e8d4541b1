/*
 * Runs pictures from a parsed sequence to the sink. `EnsureDecoder` picks a mode and makes the
 * surfaces, the decoder and the output stage; `TakeSurface` and `Submit` then decode into one
 * surface, and `CloseFrame` queues it and delivers whatever exceeds the reorder depth. Surfaces go
 * by their index in `surfaces_`, which the decoder, the queue and the output stage share, so all
 * of these are emptied or remade together.
 */
#include "decoders/dxva/decoder_core.h"

#include <algorithm>
#include <utility>

#include "platform/sync/clock.h"

namespace drevo {
namespace {

constexpr int kSurfaceCount = 22;

struct ModeChoice {
  GUID mode;
  uint32_t format;
  DecodeConfig config;
};

bool IsUsableFormat(uint32_t format) {
  constexpr uint32_t kFormats[] = {kFourccUYVY, kFourccYUY2, kSurfaceX8R8G8B8, kFourccYV12, kFourccNV12};
  return std::ranges::count(kFormats, format) > 0;
}

/// Short slices are the least work for us. 0 for a configuration that cannot be used.
int Score(const DecodeConfig& config) {
  if (config.encryption != kNoEncryption) return 0;
  return config.slices == SliceFormat::kShort ? 20 : config.slices == SliceFormat::kLong ? 10 : 0;
}

/// The driver's order decides among modes and formats, and the score among the configurations of one format.
std::optional<ModeChoice> ChooseMode(DxvaDevice& device, std::span<const GUID> candidates, VideoDesc video) {
  // `video` is a copy, so each format can be tried in it. A format without a usable configuration
  // passes the turn to the next one, and then to the next mode.
  for (const GUID& mode : device.DecoderModes()) {
    if (std::ranges::count(candidates, mode) == 0) continue;
    for (const uint32_t format : device.RenderTargets(mode)) {
      if (!IsUsableFormat(format)) continue;
      video.format = format;
      const std::vector<DecodeConfig> configs = device.Configurations(mode, video);
      const auto best = std::ranges::max_element(configs, {}, Score);
      if (best != configs.end() && Score(*best) > 0) return ModeChoice{mode, format, *best};
    }
  }
  return std::nullopt;
}

AVRational FirstKnownRate(AVRational first, AVRational second) {
  for (const AVRational rate : {first, second}) {
    if (rate.num > 0 && rate.den > 0) return rate;
  }
  return {25, 1};
}

// Waits 5 ms between tries, so a busy adapter holds the caller for about half a second before
// E_PENDING is returned.
HRESULT BeginFrame(DxvaDecoder& decoder, int surface) {
  constexpr int kMostTries = 100;
  HRESULT result = decoder.BeginFrame(surface);
  for (int tries = 1; result == E_PENDING && tries < kMostTries; ++tries) {
    SleepFor(5ms);
    result = decoder.BeginFrame(surface);
  }
  return result;
}

// The picture parameters are executed alone, ahead of the other three buffers. The first failure
// skips the rest.
HRESULT SendBuffers(DxvaDecoder& decoder, const PictureBuffers& buffers) {
  HRESULT result = decoder.SubmitBuffer(BufferType::kPictureParameters, buffers.parameters);
  if (Succeeded(result)) result = decoder.Execute();
  if (Succeeded(result)) result = decoder.SubmitBuffer(BufferType::kBitstream, buffers.bitstream);
  if (Succeeded(result)) result = decoder.SubmitBuffer(BufferType::kSliceControl, buffers.sliceControl);
  if (Succeeded(result)) result = decoder.SubmitBuffer(BufferType::kQuantMatrix, buffers.matrix);
  return Succeeded(result) ? decoder.Execute() : result;
}

}  // namespace

void PictureBuffers::Append(std::vector<uint8_t>& buffer, ByteSpan bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

PictureBuffers::Place PictureBuffers::AddSliceData(ByteSpan unit, bool isLast) {
  constexpr size_t kAlignment = 128;
  const size_t offset = bitstream.size();
  Append(bitstream, kShortStartCode);
  Append(bitstream, unit);
  // Adds 1 to 128 zeros: 300 bytes grow to 384, and 256 also grow to 384. The size returned below
  // includes them.
  if (isLast) bitstream.resize((bitstream.size() / kAlignment + 1) * kAlignment);
  return {static_cast<uint32_t>(offset), static_cast<uint32_t>(bitstream.size() - offset)};
}

HRESULT CDXVA2DecoderBase::AttachStream(const AVCodecParameters& stream, AVRational frameRate,
                                        std::span<const GUID> modes) {
  streamRate_ = frameRate;
  const VideoDesc video = {.size = {stream.width, stream.height}, .frameRate = FirstKnownRate(frameRate, {})};
  return device_ && ChooseMode(*device_, modes, video) ? S_OK : E_FAIL;
}

HRESULT CDXVA2DecoderBase::EnsureDecoder(const Sequence& sequence) {
  reorderDepth_ = sequence.reorderDepth;
  if (decoder_ && Succeeded(device_->CheckState())) {
    if (sequence.geometry == geometry_) return S_OK;
    // Waiting pictures still lie in the old surfaces, so they must leave before those are
    // released. A failure ends the loop, and `Flush` drops the rest.
    HRESULT result = S_OK;
    while (result == S_OK) result = Drain();
  }

  Flush();
  decoder_.reset();
  surfaces_.clear();
  const HRESULT result = CreateDecoder(sequence);
  // `geometry_` is already the new one, so a decoder kept here would pass the check above on the
  // next call.
  if (Failed(result)) decoder_.reset();
  return result;
}

HRESULT CDXVA2DecoderBase::CreateDecoder(const Sequence& sequence) {
  geometry_ = sequence.geometry;
  VideoDesc video = {.size = geometry_.codedSize,
                     .extendedFormat = sequence.extendedFormat,
                     .frameRate = FirstKnownRate(streamRate_, sequence.frameRate)};
  const std::optional<ModeChoice> choice = ChooseMode(*device_, sequence.modes, video);
  if (!choice) return E_FAIL;
  video.format = choice->format;
  sliceFormat_ = choice->config.slices;

  HRESULT result = device_->CreateSurfaces(video, SurfaceUse::kDecoderTarget, kSurfaceCount, surfaces_);
  if (Succeeded(result)) result = device_->CreateDecoder(choice->mode, video, choice->config, surfaces_, decoder_);
  if (Failed(result)) return result;
  return output_.Create(device_, video, geometry_.crop, geometry_.interlaced, sequence.references);
}

// Each round without a free surface takes one picture off the queue, so the loop ends at the
// latest when the queue is empty.
HRESULT CDXVA2DecoderBase::TakeSurface(int& surface) {
  for (;;) {
    for (surface = 0; surface < kSurfaceCount; ++surface) {
      if (!IsReference(surface) && !queue_.Holds(surface) && !output_.Holds(surface)) return S_OK;
    }
    if (queue_.Size() == 0) return E_UNEXPECTED;
    if (const HRESULT result = DeliverFirst(); Failed(result)) return result;
  }
}

HRESULT CDXVA2DecoderBase::Submit(int surface, const PictureBuffers& buffers) {
  if (const HRESULT result = BeginFrame(*decoder_, surface); Failed(result)) return result;
  const HRESULT sent = SendBuffers(*decoder_, buffers);
  // Runs even when sending failed, so that every successful `BeginFrame` is matched. The sending
  // error takes precedence.
  const HRESULT ended = decoder_->EndFrame();
  return Failed(sent) ? sent : ended;
}

HRESULT CDXVA2DecoderBase::CloseFrame() {
  // The open frame is cleared before anything can fail, so no second call can queue it again.
  if (const auto frame = std::exchange(openFrame_, std::nullopt); frame && frame->surface >= 0) queue_.Add(*frame);
  // With a depth of 2, the third queued picture pushes out the first.
  while (queue_.Size() > reorderDepth_) {
    if (const HRESULT result = DeliverFirst(); Failed(result)) return result;
  }
  return S_OK;
}

// The queue must not be empty. The entry is gone even if processing fails, and any result but S_OK
// bypasses the sink.
HRESULT CDXVA2DecoderBase::DeliverFirst() {
  const OutputQueueEntry first = queue_.TakeFirst();
  DecodedPicture picture;
  const HRESULT result = output_.ProcessOutput(first, surfaces_[first.surface], picture);
  return result == S_OK ? onPictureReady_(std::move(picture)) : result;
}

HRESULT CDXVA2DecoderBase::Drain() {
  if (const HRESULT result = CloseFrame(); Failed(result)) return result;
  // S_FALSE from `DeliverFirst` means that no picture came out, so the next entry is tried.
  HRESULT result = S_FALSE;
  while (result == S_FALSE && queue_.Size() > 0) result = DeliverFirst();
  return result;
}

// The decoder and its surfaces stay, so decoding can go on with the same geometry.
void CDXVA2DecoderBase::Flush() {
  ClearReferences();
  openFrame_.reset();
  queue_.Clear();
  output_.Flush();
}

}  // namespace drevo
