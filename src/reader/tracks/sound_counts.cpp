#include "reader/tracks/sound_counts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/byte_reader.h"
#include "decoders/ffmpeg/stream_repair.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/time_base.h"
#include "platform/os/file.h"

namespace drevo {
namespace {

/// FFmpeg's DV demuxer hands on the sound inside each DV frame as a packet stamped by the frame: that of raw DV, and
/// of AVI with one stream for both pictures and sound, whose sound comes out in the time base of its pictures. An AVI
/// with a stream of sound of its own stamps that by the sample.
std::optional<DvSampleCounts::Container> DvFrameSoundIn(const AVFormatContext* context, const AVStream& sound) {
  if (sound.codecpar->codec_id != AV_CODEC_ID_PCM_S16LE || !context) return std::nullopt;
  if (ContainerOf(context).Is(Container::kDv)) return DvSampleCounts::Container::kRaw;
  const auto isDvStampedAlike = [&](const AVStream* stream) {
    return stream->codecpar->codec_id == AV_CODEC_ID_DVVIDEO && av_cmp_q(stream->time_base, sound.time_base) == 0;
  };
  const std::span streams(context->streams, context->nb_streams);
  if (ContainerOf(context).Is(Container::kAvi) && std::ranges::any_of(streams, isDvStampedAlike))
    return DvSampleCounts::Container::kAvi;
  return std::nullopt;
}

/// Where the sound of the WAV file at `path` starts: behind the header of its data chunk. A WAV file is "RIFF" (or
/// "RF64"), a size and "WAVE", then its chunks, each an identifier and a size before its bytes, padded to even.
std::optional<int64_t> WavDataStart(std::u16string_view path) {
  constexpr int64_t kChunksAt = 12;
  constexpr int64_t kChunkHeaderBytes = 8;
  constexpr int kMostChunks = 64;
  File file;
  std::array<uint8_t, kChunksAt> header{};
  if (Failed(file.Open(path)) || file.ReadAt(0, header) != S_OK) return std::nullopt;
  const std::string_view riff(reinterpret_cast<const char*>(header.data()), 4);
  const std::string_view wave(reinterpret_cast<const char*>(header.data() + 8), 4);
  if ((riff != "RIFF" && riff != "RF64") || wave != "WAVE") return std::nullopt;
  std::array<uint8_t, kChunkHeaderBytes> chunk{};
  int64_t at = kChunksAt;
  for (int chunks = 0; chunks < kMostChunks && file.ReadAt(at, chunk) == S_OK; ++chunks) {
    LittleEndianReader reader(chunk);
    const std::string_view id(reinterpret_cast<const char*>(reader.Bytes(4).data()), 4);
    const int64_t size = reader.U32();
    if (id == "data") return at + kChunkHeaderBytes;
    at += kChunkHeaderBytes + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SoundCounts> SoundCounts::Of(const AVFormatContext* context, const AVStream& stream, bool ownMxf,
                                           Time fileStart, std::u16string path) {
  const AVCodecParameters& parameters = *stream.codecpar;
  if (parameters.sample_rate <= 0 || parameters.ch_layout.nb_channels <= 0) return std::nullopt;
  SoundCounts counts(std::move(path));
  counts.channels_ = parameters.ch_layout.nb_channels;
  counts.sampleRate_ = parameters.sample_rate;
  const bool stamped = stream.start_time != AV_NOPTS_VALUE;
  if (parameters.codec_id == AV_CODEC_ID_PCM_DVD && ContainerOf(context).Is(Container::kProgramStream)) {
    // LPCM in a program stream, whose packets' stamps need not be those of their first samples.
    counts.lpcmSubstream_ = stream.id;
    counts.bits_ =
        parameters.bits_per_coded_sample > 0 ? parameters.bits_per_coded_sample : parameters.bits_per_raw_sample;
  } else if (const int bits = av_get_bits_per_sample(parameters.codec_id);
             bits > 0 && (ownMxf || ContainerOf(context).Is(Container::kMxf))) {
    // PCM in MXF, through FFmpeg's reader or our own, stamped after a seek by the sequence of the standard or by the
    // edit unit rather than by the samples of the elements before.
    counts.mxf_ = ownMxf ? Mxf::kOwn : Mxf::kFfmpeg;
    counts.bits_ = bits;
    counts.streamStart_ = stamped ? TimestampTo100ns(stream.start_time, stream.time_base) - fileStart : 0;
  } else if (const int samples = context ? WavBlockSamples(*context, stream) : 0; samples > 0) {
    // ADPCM in WAV, stamped after a seek by the byte rate that the header states.
    counts.blockAlign_ = parameters.block_align;
    counts.blockSamples_ = samples;
    counts.streamStart_ = stamped ? TimestampTo100ns(stream.start_time, stream.time_base) - fileStart : 0;
    return counts;
  } else {
    counts.dv_ = DvFrameSoundIn(context, stream);
  }
  // DV and LPCM are placed on the grid of the stream's blocks, which counts from its start.
  if (counts.mxf_ == Mxf::kNone && !(stamped && (counts.dv_ || counts.lpcmSubstream_))) return std::nullopt;
  return counts;
}

void SoundCounts::Count(const AVPacket& packet, AVRational timeBase, const std::optional<BlockGrid>& grid,
                        const CEvent& abort) {
  counted_.reset();
  const int64_t ticks = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ticks == AV_NOPTS_VALUE) return;
  const Time stamp = TimestampTo100ns(ticks, timeBase);
  if (dv_ && grid) CountDv(stamp, *grid, abort);
  if (lpcmSubstream_ && grid) CountLpcm(stamp, packet.pos, *grid, abort);
  if (mxf_ != Mxf::kNone) CountMxf(stamp, packet, timeBase, abort);
  if (blockSamples_ > 0) CountWavBlocks(stamp, packet.pos, TimestampTo100ns(packet.duration, timeBase));
}

void SoundCounts::CountWavBlocks(Time stamp, int64_t position, Time duration) {
  if (!wavData_) wavData_ = WavDataStart(path_).value_or(-1);
  // Play from the start needs no counts; a packet of FFmpeg's WAV reader starts on a block.
  if (*wavData_ < 0 || position <= *wavData_) return;
  const int64_t blocks = (position - *wavData_) / blockAlign_;
  counted_ = Counted{.stamp = stamp,
                     .position = position,
                     .start = streamStart_ + av_rescale(blocks * blockSamples_, kSecond, sampleRate_),
                     .duration = std::max<Time>(duration, 0)};
}

void SoundCounts::CountDv(Time stamp, const BlockGrid& grid, const CEvent& abort) {
  const int64_t frame = std::llround((static_cast<double>(stamp) - grid.firstStart) / static_cast<double>(grid.tick));
  // Play from the start needs no counts.
  if (frame <= 0) return;
  if (!std::exchange(opened_, true)) dvCounts_ = DvSampleCounts::Open(path_, *dv_);
  if (!dvCounts_) return;
  if (const std::optional<int64_t> samples = dvCounts_->SamplesBefore(frame, abort))
    counted_ = Counted{.stamp = stamp, .frame = frame, .samples = *samples};
}

void SoundCounts::CountLpcm(Time stamp, int64_t position, const BlockGrid& grid, const CEvent& abort) {
  // Play from the start needs no counts.
  if (position < 0 || stamp <= grid.keptStart) return;
  if (!std::exchange(opened_, true)) lpcmCounts_ = LpcmSampleCounts::Open(path_, *lpcmSubstream_, channels_, bits_);
  if (!lpcmCounts_) return;
  groupSamples_ = lpcmCounts_->GroupSamples();
  if (const std::optional<LpcmSampleCounts::Place> place = lpcmCounts_->At(position, abort))
    counted_ = Counted{.stamp = stamp, .position = position, .samples = place->samples, .cutBytes = place->cutBytes};
}

void SoundCounts::CountMxf(Time stamp, const AVPacket& packet, AVRational timeBase, const CEvent& abort) {
  if (packet.size <= 0) return;
  if (!std::exchange(opened_, true)) mxfCounts_ = MxfSoundCounts::Open(path_, channels_ * bits_ / 8);
  if (!mxfCounts_) return;
  // FFmpeg tells where the element lies in the file; our reader stamps each by its edit unit, from the first on.
  std::optional<MxfSoundCounts::Place> place;
  if (mxf_ == Mxf::kFfmpeg && packet.pos >= 0) {
    place = mxfCounts_->AtOffset(packet.pos, abort);
  } else if (mxf_ == Mxf::kOwn) {
    const Time unit = TimestampTo100ns(1, timeBase);
    if (unit <= 0) return;
    const int64_t element = std::llround(static_cast<double>(stamp) / static_cast<double>(unit));
    place = mxfCounts_->AtElement(element, packet.size, abort);
  }
  // Play from the start needs no counts.
  if (!place || place->element == 0) return;
  counted_ = Counted{.stamp = stamp, .start = streamStart_ + av_rescale(place->samplesBefore, kSecond, sampleRate_)};
}

AVPacketPtr SoundCounts::WithoutCutGroup(const AVPacket& packet) {
  // FFmpeg hands on the header of the packet's first LPCM frame before its samples.
  constexpr int kFrameHeaderBytes = 3;
  if (!counted_ || counted_->cutBytes == 0 || packet.pos != counted_->position) return nullptr;
  const int cut = counted_->cutBytes;
  if (packet.size < kFrameHeaderBytes + cut) return nullptr;
  AVPacketPtr copy = MakeAVPacket();
  if (!copy || av_new_packet(copy.get(), packet.size - cut) < 0 || av_packet_copy_props(copy.get(), &packet) < 0)
    return nullptr;
  std::copy_n(packet.data, kFrameHeaderBytes, copy->data);
  std::copy(packet.data + kFrameHeaderBytes + cut, packet.data + packet.size, copy->data + kFrameHeaderBytes);
  counted_->cutOff = true;
  return copy;
}

std::optional<Time> SoundCounts::Place(Time stamp, Time userValue, double duration,
                                       const std::optional<BlockGrid>& grid) const {
  if (!counted_) return std::nullopt;
  if (blockSamples_ > 0) {
    // A packet of ADPCM holds several blocks, which the decoder gives one by one, each after the one before.
    const Time into = stamp - userValue - counted_->stamp;
    if (into <= -kMillisecond || into >= std::max(counted_->duration, kMillisecond)) return std::nullopt;
    const int64_t samples = std::llround(static_cast<double>(into) * sampleRate_ / kSecond);
    return counted_->start + av_rescale(samples, kSecond, sampleRate_) + userValue;
  }
  if (mxf_ != Mxf::kNone) {
    if (std::abs(stamp - userValue - counted_->stamp) >= kMillisecond) return std::nullopt;
    return counted_->start + userValue;
  }
  if (!grid || grid->awaitsStart || duration <= 0) return std::nullopt;
  const int64_t samples = counted_->samples + (counted_->cutOff ? groupSamples_ : 0);
  const Time counted =
      std::llround(grid->firstStart + static_cast<double>(userValue)) + av_rescale(samples, kSecond, grid->sampleRate);
  if (dv_) return counted_->frame == grid->DvFrameOf(stamp, userValue) ? std::optional(counted) : std::nullopt;
  if (std::abs(stamp - userValue - counted_->stamp) >= grid->tick) return std::nullopt;
  // Where the stamps jump, as where files were joined, the count from the start no longer holds.
  if (stamp + grid->tick < counted || static_cast<double>(stamp - counted) > duration) return std::nullopt;
  return counted;
}

}  // namespace drevo
