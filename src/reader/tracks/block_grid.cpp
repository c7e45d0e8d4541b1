#include "reader/tracks/block_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "core/byte_reader.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/time_base.h"
#include "reader/sources/ffmpeg/input_formats.h"

namespace drevo {
namespace {

/// What a decoder of blocks that overlap, or that borrow bits from those before, needs before its first right sample.
constexpr Time kSettling = 100 * kMillisecond;
/// Opus predicts the energies of its bands from the blocks before, and Speex its pitch and filters from the samples
/// before, which take some hundred milliseconds to settle to the last bit.
constexpr Time kPredictingSettling = 400 * kMillisecond;
/// MPEG audio layers I and II keep nothing from one block to the next but the history of the synthesis filter bank,
/// whose every sample is made from its own slot of 32 subband samples and the 15 slots before it. FFmpeg's decoder in
/// fixed point also carries the remainder of its rounding on, which after a seek moves a sample by one step at most.
constexpr int kSynthesisHistorySamples = 15 * 32;

/// FFmpeg decodes Opus at this rate, whatever the file says.
constexpr int kOpusRate = 48000;
/// Opus blocks last a multiple of 2.5 ms, whatever their length: so many samples at `kOpusRate`.
constexpr int kOpusBlockUnit = 120;

/// Lossless codecs keep each block to itself; FFmpeg calls nearly all sound "intra only", which says nothing of that.
/// A codec that may be lossy too, as DTS is, whose core's filters run on from the block before, is not one of them.
bool HasSelfContainedBlocks(AVCodecID codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  return descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && !(descriptor->props & AV_CODEC_PROP_LOSSY);
}

/// PCM stamped by the millisecond is cut into packets of one length by most muxers, and FLAC into blocks of one length
/// by most encoders; where they are not, a block's stamp lies off the grid and is kept. So is GXF's PCM, in packets of
/// one length stamped by the field, up to a field after their first sample. PCM stamped by the picture, as in DV, need
/// not be.
bool HasBlocksOnAGrid(const AVFormatContext* context, const AVCodecParameters& parameters, Time tick) {
  constexpr AVCodecID kCodecs[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_AC3,       AV_CODEC_ID_EAC3,  AV_CODEC_ID_MP1,
                                   AV_CODEC_ID_MP2, AV_CODEC_ID_MP3,       AV_CODEC_ID_OPUS,  AV_CODEC_ID_VORBIS,
                                   AV_CODEC_ID_DTS, AV_CODEC_ID_WMAV1,     AV_CODEC_ID_WMAV2, AV_CODEC_ID_FLAC,
                                   AV_CODEC_ID_TTA, AV_CODEC_ID_NELLYMOSER};
  return parameters.frame_size > 0 || std::ranges::find(kCodecs, parameters.codec_id) != std::end(kCodecs) ||
         (av_get_bits_per_sample(parameters.codec_id) > 0 &&
          (tick <= kMillisecond || ContainerOf(context).countsFields));
}

/// A file of bare coded sound, which FFmpeg stamps in ticks of 90 kHz by adding up the lengths of the blocks before,
/// each rounded down to a tick: where a block is not a whole number of ticks, as 1536 samples at 44.1 kHz are not, its
/// stamp falls behind where it starts by a part of a tick more with every block.
bool AddsUpRoundedLengths(const AVFormatContext* context, AVRational timeBase, int sampleRate) {
  return ContainerOf(context).addsUpRoundedLengths && timeBase.num > 0 &&
         av_cmp_q(timeBase, AVRational{1, sampleRate}) < 0;
}

/// DV at 29.97 frames a second stamps its sound by the frame, and its frames carry 1600 or 1602 samples of 48 kHz
/// sound in a locked sequence of five: 1600, then four times 1602.
bool IsNtscDvSound(const AVCodecParameters& parameters, AVRational timeBase) {
  return parameters.codec_id == AV_CODEC_ID_PCM_S16LE && parameters.sample_rate == 48000 && timeBase.num == 1001 &&
         timeBase.den == 30000;
}

/// The samples that the frames before `frame` of that sequence hold.
int64_t NtscDvSamplesBefore(int64_t frame) { return 1602 * frame - 2 * ((frame + 4) / 5); }

/// The samples that FFmpeg's decoder drops at the start of the stream, which the file states: Opus's pre-skip.
int StatedStartSkip(const AVCodecParameters& parameters) {
  constexpr std::string_view kOpusHead = "OpusHead";
  constexpr int kPreSkipAt = 10;
  if (parameters.codec_id != AV_CODEC_ID_OPUS || parameters.extradata_size < kPreSkipAt + 2) return 0;
  const std::string_view magic(reinterpret_cast<const char*>(parameters.extradata), kOpusHead.size());
  return magic == kOpusHead ? parameters.extradata[kPreSkipAt] | parameters.extradata[kPreSkipAt + 1] << 8 : 0;
}

/// TTA's frames last 256/245 s, rounded down to a sample, all but the last, which ends with the stream.
int TtaFrameSamples(int sampleRate) {
  constexpr int kFrameTimeNumerator = 256;
  constexpr int kFrameTimeDenominator = 245;
  return kFrameTimeNumerator * sampleRate / kFrameTimeDenominator;
}

/// A Vorbis block joins the halves of two windows of its two sizes, so blocks start on a grid of a quarter of the short
/// one. The sizes lie in the identification header, the first of the three in FFmpeg's extradata, which are laced as
/// Xiph laces them or each led by its 16-bit size. 0 where the header cannot be read.
int VorbisBlockUnit(const AVCodecParameters& parameters) {
  constexpr int kHeaders = 3;
  constexpr size_t kIdentificationSize = 30;
  constexpr size_t kSizesAt = 28;  // Type, "vorbis", version, channels, rate and three bit rates come first.
  if (parameters.codec_id != AV_CODEC_ID_VORBIS || !parameters.extradata) return 0;
  BigEndianReader reader({parameters.extradata, static_cast<size_t>(std::max(parameters.extradata_size, 0))});
  uint64_t size = 0;
  if (reader.Rest().size() >= 2 && reader.Rest()[0] == 0 && reader.Rest()[1] == kIdentificationSize) {
    size = reader.U16();
  } else if (reader.U8() == kHeaders - 1) {
    for (int lacing = 0; lacing < kHeaders - 1; ++lacing) {
      uint64_t laced = 0;
      for (uint8_t lace = 255; lace == 255 && reader.Ok();) laced += lace = reader.U8();
      if (lacing == 0) size = laced;
    }
  }
  BigEndianReader header = reader.Sub(size);
  const bool identifies = header.U8() == 1 && std::ranges::equal(header.Bytes(6), std::string_view("vorbis"));
  header.Skip(kSizesAt - 7);
  const uint8_t sizes = header.U8();
  const int shortSize = 1 << (sizes & 0x0f);
  return reader.Ok() && header.Ok() && identifies && shortSize >= 64 ? shortSize / 4 : 0;
}

}  // namespace

bool IsLeadInExact(const AVCodecParameters& parameters) {
  const bool filtersOnly = parameters.codec_id == AV_CODEC_ID_MP1 || parameters.codec_id == AV_CODEC_ID_MP2;
  return filtersOnly && parameters.sample_rate > 0;
}

Time SoundLeadIn(const AVCodecParameters& parameters) {
  if (HasSelfContainedBlocks(parameters.codec_id)) return 0;
  const Time stated = parameters.seek_preroll > 0 && parameters.sample_rate > 0
                          ? av_rescale(parameters.seek_preroll, kSecond, parameters.sample_rate)
                          : 0;
  if (IsLeadInExact(parameters)) {
    return std::max(stated, av_rescale_rnd(kSynthesisHistorySamples, kSecond, parameters.sample_rate, AV_ROUND_UP));
  }
  const bool predicts = parameters.codec_id == AV_CODEC_ID_OPUS || parameters.codec_id == AV_CODEC_ID_SPEEX;
  return std::max({stated, kSettling, predicts ? kPredictingSettling : 0});
}

std::optional<BlockGrid> BlockGrid::Of(const AVFormatContext* context, const AVCodecParameters& parameters,
                                       const AVStream& stream, Time fileStart, bool dvFrames,
                                       std::optional<int> lpcmSubstream) {
  if (parameters.sample_rate <= 0 || stream.start_time == AV_NOPTS_VALUE) return std::nullopt;
  const bool ntscDv = IsNtscDvSound(parameters, stream.time_base);
  const Time tick = TimestampTo100ns(1, stream.time_base);
  // Compared exactly: at 44.1 kHz a sample is not a whole number of our units, and stamps by the sample are exact.
  const bool coarse = av_cmp_q(stream.time_base, AVRational{1, parameters.sample_rate}) > 0;
  const bool lpcm = lpcmSubstream.has_value();
  const bool summed = AddsUpRoundedLengths(context, stream.time_base, parameters.sample_rate);
  if (!(dvFrames || ntscDv || lpcm || HasBlocksOnAGrid(context, parameters, tick)) || !(coarse || lpcm || summed))
    return std::nullopt;

  // FFmpeg stamps the first sample that it keeps by the skip rounded to the stamps' ticks, and the samples join up
  // from there; the first block starts the exact skip before that.
  const int skip = StatedStartSkip(parameters);
  const Time keptAt =
      TimestampTo100ns(stream.start_time + av_rescale_q(skip, AVRational{1, parameters.sample_rate}, stream.time_base),
                       stream.time_base);
  double unit = 0;
  if (parameters.codec_id == AV_CODEC_ID_OPUS) unit = kOpusBlockUnit * kSecond / static_cast<double>(kOpusRate);
  if (parameters.codec_id == AV_CODEC_ID_VORBIS) {
    const int samples = VorbisBlockUnit(parameters);
    if (samples == 0) return std::nullopt;
    unit = static_cast<double>(samples) * kSecond / parameters.sample_rate;
  }
  if (parameters.codec_id == AV_CODEC_ID_TTA)
    unit = static_cast<double>(TtaFrameSamples(parameters.sample_rate)) * kSecond / parameters.sample_rate;
  BlockGrid grid;
  grid.firstStart =
      static_cast<double>(keptAt - fileStart) - static_cast<double>(skip) * kSecond / parameters.sample_rate;
  grid.keptStart = keptAt - fileStart;
  grid.unit = unit;
  grid.tick = tick;
  if (summed) grid.summedBase = stream.time_base;
  grid.sampleRate = parameters.sample_rate;
  grid.dvFrames = dvFrames;
  grid.ntscDv = ntscDv;
  grid.oneLength = unit == 0 && !ntscDv && !lpcm && av_get_bits_per_sample(parameters.codec_id) == 0 &&
                   parameters.codec_id != AV_CODEC_ID_FLAC;
  grid.lpcmSubstream = lpcmSubstream;
  // Where decoding from the start puts the first block, the stream's start does not tell: FFmpeg's Vorbis decoder
  // gives nothing for the first packet and the stamp of the second to the first samples, WMA's nothing for the first
  // two, whose coarse stamp then stands for the exact start, and a skip at the start is rounded to a tick.
  grid.awaitsStart = parameters.codec_id == AV_CODEC_ID_VORBIS || grid.oneLength;
  return grid;
}

int64_t BlockGrid::DvFrameOf(Time stamp, Time userValue) const {
  const double first = firstStart + static_cast<double>(userValue);
  if (static_cast<double>(stamp) < first) return -1;
  return std::llround((static_cast<double>(stamp) - first) / static_cast<double>(tick));
}

Time BlockGrid::Place(Time stamp, Time userValue, double duration) const {
  if (awaitsStart || duration <= 0) return stamp;
  // The block that the skip was taken from lies off the grid, where FFmpeg stamps it.
  if (std::abs(stamp - (keptStart + userValue)) < tick) return stamp;
  const double first = firstStart + static_cast<double>(userValue);
  if ((dvFrames || ntscDv) && static_cast<double>(stamp) >= first) {
    if (!ntscDv) return stamp;
    return std::llround(first) + av_rescale(NtscDvSamplesBefore(DvFrameOf(stamp, userValue)), kSecond, 48000);
  }
  if (lpcmSubstream) return stamp;
  const double step = unit > 0 ? unit : duration;
  // Where FFmpeg adds up the blocks' lengths rounded down to its ticks, the stamps go on by that rounded length, and
  // tell the block's place by its count.
  double stamped = step;
  if (summedBase.num > 0 && unit == 0) {
    const int64_t samples = std::llround(duration * sampleRate / kSecond);
    const int64_t ticks = av_rescale_rnd(samples, summedBase.den, int64_t{summedBase.num} * sampleRate, AV_ROUND_DOWN);
    stamped = static_cast<double>(ticks) * kSecond * summedBase.num / summedBase.den;
  }
  const double steps = std::round((static_cast<double>(stamp) - first) / stamped);
  // Blocks of one length leave no doubt which place on the grid a stamp rounds to, however coarsely.
  const double reach = oneLength ? std::max(static_cast<double>(tick), step / 4) : static_cast<double>(tick);
  if (std::abs(first + steps * stamped - static_cast<double>(stamp)) > reach) return stamp;
  return static_cast<Time>(std::llround(first + steps * step));
}

bool BlockGrid::LearnFrom(Time stamp, int samples, int rate) {
  // The first block that comes out, and for blocks of one length the second, which has the whole length: the first
  // may have lost a skip from its start.
  if (!firstBlock_) {
    firstBlock_.emplace(stamp, samples);
    if (oneLength) return false;
  }
  const int missing = oneLength ? samples - firstBlock_->second : 0;
  firstStart = static_cast<double>(firstBlock_->first) - static_cast<double>(missing) * kSecond / rate;
  keptStart = firstBlock_->first;
  return true;
}

void BlockGrid::LearnEnd() {
  // A stream of one block.
  if (firstBlock_) firstStart = static_cast<double>(keptStart = firstBlock_->first);
}

std::optional<BlockRuns> BlockRuns::Of(const AVFormatContext* context, const AVStream& stream, Time fileStart,
                                       Time jitter) {
  const AVCodecParameters& parameters = *stream.codecpar;
  const AVRational base = stream.time_base;
  const bool mp4 = ContainerOf(context).Is(Container::kMp4);
  // Opus and Vorbis blocks vary in length, and PCM packets need not be of one.
  const bool oneLength = parameters.frame_size > 0 && av_get_bits_per_sample(parameters.codec_id) == 0 &&
                         parameters.codec_id != AV_CODEC_ID_OPUS && parameters.codec_id != AV_CODEC_ID_VORBIS;
  const bool bySample = parameters.sample_rate > 0 && av_cmp_q(base, AVRational{1, parameters.sample_rate}) <= 0;
  auto* indexed = const_cast<AVStream*>(&stream);
  const int entries = avformat_index_get_entries_count(indexed);
  if (!mp4 || !oneLength || !bySample || base.num <= 0 || stream.nb_frames != entries || entries < 2) return {};
  // A block's length must be a whole number of ticks.
  const int64_t scaled = int64_t{parameters.frame_size} * base.den;
  const int64_t perSecond = int64_t{base.num} * parameters.sample_rate;
  if (scaled % perSecond != 0) return {};
  BlockRuns runs(stream, scaled / perSecond, fileStart);
  const int64_t reach = Time100nsToTimeBase(jitter, base);
  const auto stampOf = [&](int entry) { return avformat_index_get_entry(indexed, entry)->timestamp; };
  int64_t next = 0;
  for (int entry = 0; entry < entries; ++entry) {
    const int64_t stamp = stampOf(entry);
    if (entry == 0 || std::abs(stamp - next) > reach) {
      if (entry > 0 && stamp < next) runs.overlaps_.push_back(stamp);
      runs.runs_.emplace_back(entry, stamp);
      next = stamp;
    }
    next += runs.length_;
  }
  // A single run whose blocks follow on exactly places every block where its stamp does, as the stamps alone would.
  bool changes = runs.runs_.size() > 1;
  for (int entry = 0; entry < entries && !changes; ++entry) {
    changes = stampOf(entry) != runs.runs_.front().second + entry * runs.length_;
  }
  if (!changes) return {};
  std::ranges::sort(runs.overlaps_);
  return runs;
}

int64_t BlockRuns::TicksOf(Time stamp, Time userValue) const {
  return Time100nsToTimeBase(stamp - userValue + fileStart_, stream_->time_base);
}

Time BlockRuns::TimeOf(int64_t ticks, Time userValue) const {
  return TimestampTo100ns(ticks, stream_->time_base) - fileStart_ + userValue;
}

std::optional<Time> BlockRuns::Place(Time stamp, Time userValue) const {
  const int64_t ticks = TicksOf(stamp, userValue);
  auto* stream = const_cast<AVStream*>(stream_);
  const int entry = av_index_search_timestamp(stream, ticks, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
  if (entry < 0 || avformat_index_get_entry(stream, entry)->timestamp != ticks) return std::nullopt;
  const auto run = std::ranges::upper_bound(runs_, entry, {}, &std::pair<int, int64_t>::first) - 1;
  const int64_t place = run->second + (entry - run->first) * length_;
  if (place == ticks) return std::nullopt;
  return TimeOf(place, userValue);
}

bool BlockRuns::OverlapsBefore(Time decoded, Time stop, Time userValue) const {
  const std::optional<Time> next = NextOverlap(decoded, userValue);
  return next && *next < stop;
}

std::optional<Time> BlockRuns::NextOverlap(Time decoded, Time userValue) const {
  const auto next = std::ranges::upper_bound(overlaps_, TicksOf(decoded, userValue));
  return next != overlaps_.end() ? std::optional(TimeOf(*next, userValue)) : std::nullopt;
}

bool StampShift::LearnFrom(Time stamp, int samples, int rate) {
  // The first block and three after it, whose stamps must all lie one shift off where the blocks before them end.
  constexpr size_t kLaterBlocks = 3;
  if (shift_) return true;
  if (samples <= 0 || rate <= 0) return false;
  const double duration = static_cast<double>(samples) * kSecond / rate;
  if (!first_) {
    first_ = stamp;
    next_ = static_cast<double>(stamp) + duration;
    sample_ = static_cast<double>(kSecond) / rate;
    return false;
  }
  offsets_.push_back(next_ - static_cast<double>(stamp));
  next_ += duration;
  if (offsets_.size() < kLaterBlocks) return false;

  // Stamps rounded to their ticks lie up to a tick apart; a shift within that is only rounding.
  const double rounding = static_cast<double>(tick_) + sample_;
  const auto [least, most] = std::ranges::minmax(offsets_);
  const double shift = (least + most) / 2;
  const bool oneShift = most - least <= rounding;
  shift_ = oneShift && std::abs(shift) > rounding && std::abs(shift) < static_cast<double>(jitter_)
               ? std::llround(shift)
               : 0;
  return true;
}

Time StampShift::Of(Time stamp, Time userValue) const {
  if (!shift_ || *shift_ == 0 || !first_) return 0;
  return stamp - userValue > *first_ + tick_ ? *shift_ : 0;
}

void CutFrameStamps::FirstFailed(const AVPacket& packet) {
  if (packet.pts != AV_NOPTS_VALUE && packet.duration > 0 && packet.pos >= 0) {
    cut_ = Cut{packet.duration, packet.pts + packet.duration};
  }
}

int64_t CutFrameStamps::ShiftOf(const AVPacket& packet) {
  if (!cut_) return 0;
  // A packet that the parser stamped has no place in the file of its own; one that has took the container's stamp.
  if (packet.pos >= 0 || packet.pts != cut_->next) {
    cut_.reset();
    return 0;
  }
  cut_->next = packet.pts + packet.duration;
  return cut_->shift;
}

}  // namespace drevo
