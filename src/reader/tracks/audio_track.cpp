#include "reader/tracks/audio_track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "core/byte_reader.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "props/props.h"

namespace drevo {
namespace {

/// The block of a frame may need a little more than the frame's own span.
constexpr Time kReadBeyond = 2 * kMillisecond;
/// After a reposition, blocks that end this long before the frame only warm the decoder up.
constexpr Time kEarly = 50 * kMillisecond;
/// Smaller gaps and overlaps are taken for jitter.
constexpr Time kJitter = 16 * kMillisecond;
/// Stamps further than this from where they belong are taken to count from somewhere else.
constexpr Time kAstray = 10 * kSecond;
constexpr int kMaxFailures = 32;
/// What a decoder of blocks that overlap, or that borrow bits from those before, needs before its first right sample.
constexpr Time kSettling = 100 * kMillisecond;
/// Opus predicts the energies of its bands from the blocks before, which takes some hundred milliseconds to settle to
/// the last bit.
constexpr Time kOpusSettling = 400 * kMillisecond;

/// Lossless codecs keep each block to itself; FFmpeg calls nearly all sound "intra only", which says nothing of that.
bool HasSelfContainedBlocks(AVCodecID codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  return descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
}

/// How much sound the decoder needs before the first that it gives right; a file may state more.
Time LeadInOf(const AVCodecParameters& parameters) {
  if (HasSelfContainedBlocks(parameters.codec_id)) return 0;
  const Time stated = parameters.seek_preroll > 0 && parameters.sample_rate > 0
                          ? av_rescale(parameters.seek_preroll, kSecond, parameters.sample_rate)
                          : 0;
  return std::max({stated, kSettling, parameters.codec_id == AV_CODEC_ID_OPUS ? kOpusSettling : 0});
}

/// PCM stamped by the millisecond is cut into packets of one length by most muxers; where it is not, a block's stamp
/// lies off the grid and is kept. PCM stamped by the picture, as in DV, need not be.
bool HasBlocksOnAGrid(const AVCodecParameters& parameters, Time tick) {
  constexpr AVCodecID kCodecs[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_AC3,   AV_CODEC_ID_EAC3, AV_CODEC_ID_MP1,
                                   AV_CODEC_ID_MP2, AV_CODEC_ID_MP3,   AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS,
                                   AV_CODEC_ID_DTS, AV_CODEC_ID_WMAV1, AV_CODEC_ID_WMAV2};
  return parameters.frame_size > 0 || std::ranges::find(kCodecs, parameters.codec_id) != std::end(kCodecs) ||
         (av_get_bits_per_sample(parameters.codec_id) > 0 && tick <= kMillisecond);
}

/// LPCM in a program stream, whose packets' stamps need not be those of their first samples (lpcm_sample_counts.h).
bool IsLpcmInProgramStream(const AVFormatContext* context, const AVCodecParameters& parameters) {
  return parameters.codec_id == AV_CODEC_ID_PCM_DVD && context && context->iformat &&
         std::string_view(context->iformat->name) == "mpeg";
}

/// DV at 29.97 frames a second stamps its sound by the frame, and its frames carry 1600 or 1602 samples of 48 kHz
/// sound in a locked sequence of five: 1600, then four times 1602.
bool IsNtscDvSound(const AVCodecParameters& parameters, AVRational timeBase) {
  return parameters.codec_id == AV_CODEC_ID_PCM_S16LE && parameters.sample_rate == 48000 && timeBase.num == 1001 &&
         timeBase.den == 30000;
}

/// FFmpeg's DV demuxer hands on the sound inside each DV frame as a packet stamped by the frame: that of raw DV, and
/// of AVI with one stream for both pictures and sound, whose sound comes out in the time base of its pictures. An AVI
/// with a stream of sound of its own stamps that by the sample.
std::optional<DvSampleCounts::Container> DvFrameSoundIn(const AVFormatContext* context, const AVStream& sound) {
  if (sound.codecpar->codec_id != AV_CODEC_ID_PCM_S16LE || !context || !context->iformat) return std::nullopt;
  const std::string_view format = context->iformat->name;
  if (format == "dv") return DvSampleCounts::Container::kRaw;
  const auto isDvStampedAlike = [&](const AVStream* stream) {
    return stream->codecpar->codec_id == AV_CODEC_ID_DVVIDEO && av_cmp_q(stream->time_base, sound.time_base) == 0;
  };
  const std::span streams(context->streams, context->nb_streams);
  if (format == "avi" && std::ranges::any_of(streams, isDvStampedAlike)) return DvSampleCounts::Container::kAvi;
  return std::nullopt;
}

/// PCM in MXF, through FFmpeg's reader or our own, stamped after a seek by the sequence of the standard or by the
/// edit unit rather than by the samples of the elements before.
bool IsMxfPcm(const AVFormatContext* context, uint32_t contextKind, const AVCodecParameters& parameters) {
  if (av_get_bits_per_sample(parameters.codec_id) <= 0) return false;
  return contextKind == kContextMxf ||
         (context && context->iformat && std::string_view(context->iformat->name) == "mxf");
}

/// FFmpeg decodes Opus at this rate, whatever the file says.
constexpr int kOpusRate = 48000;
/// Opus blocks last a multiple of 2.5 ms, whatever their length: so many samples at `kOpusRate`.
constexpr int kOpusBlockUnit = 120;

/// The samples that FFmpeg's decoder drops at the start of the stream, which the file states: Opus's pre-skip.
int StatedStartSkip(const AVCodecParameters& parameters) {
  constexpr std::string_view kOpusHead = "OpusHead";
  constexpr int kPreSkipAt = 10;
  if (parameters.codec_id != AV_CODEC_ID_OPUS || parameters.extradata_size < kPreSkipAt + 2) return 0;
  const std::string_view magic(reinterpret_cast<const char*>(parameters.extradata), kOpusHead.size());
  return magic == kOpusHead ? parameters.extradata[kPreSkipAt] | parameters.extradata[kPreSkipAt + 1] << 8 : 0;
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

/// The samples that the frames before `frame` of that sequence hold.
int64_t NtscDvSamplesBefore(int64_t frame) { return 1602 * frame - 2 * ((frame + 4) / 5); }

}  // namespace

AudioTrack::AudioTrack(Track opened) : Track(std::move(opened)) {
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  const AVCodecParameters& parameters = *decoder->GetParameters();
  streamChannels_ = parameters.ch_layout.nb_channels;
  sampleRate_ = parameters.sample_rate;
  leadIn_ = LeadInOf(parameters);

  // Where stamps are coarser than a sample, the first block after a seek is put where the blocks before it, decoded
  // from the start, would have put it: on the grid of blocks that begins where the stream's first block does.
  const AVStream* source = decoder->GetStream();
  const ComPtr<AVFormatContextFFM> context = splitter->GetFormatContext();
  if (source && !splitter->IsNetwork() && parameters.sample_rate > 0 &&
      IsMxfPcm(context ? context->Get() : nullptr, splitter->GetContextKind(), parameters)) {
    mxfReader_ = splitter->GetContextKind() == kContextMxf ? MxfReader::kOwn : MxfReader::kFfmpeg;
  }
  if (!source || parameters.sample_rate <= 0 || !IsValidStamp(source->start_time)) return;
  // Packets come with the file's start taken off their stamps (FLV starts at its first packet, whatever it is).
  const Time fileStart = context && context->Get() ? StartTimeOf(*context->Get()) : 0;
  streamStart_ = TimestampTo100ns(source->start_time, source->time_base) - fileStart;
  if (!splitter->IsNetwork()) dvContainer_ = DvFrameSoundIn(context ? context->Get() : nullptr, *source);
  const bool dvFrames = dvContainer_.has_value();
  const bool ntscDv = IsNtscDvSound(parameters, source->time_base);
  const Time tick = TimestampTo100ns(1, source->time_base);
  // Compared exactly: at 44.1 kHz a sample is not a whole number of our units, and stamps by the sample are exact.
  const bool coarse = av_cmp_q(source->time_base, AVRational{1, parameters.sample_rate}) > 0;
  const bool lpcm = !splitter->IsNetwork() && IsLpcmInProgramStream(context ? context->Get() : nullptr, parameters);
  if (!(dvFrames || ntscDv || lpcm || HasBlocksOnAGrid(parameters, tick)) || !(coarse || lpcm)) return;

  // FFmpeg stamps the first sample that it keeps by the skip rounded to the stamps' ticks, and the samples join up
  // from there; the first block starts the exact skip before that.
  const int skip = StatedStartSkip(parameters);
  const Time keptAt = TimestampTo100ns(
      source->start_time + av_rescale_q(skip, AVRational{1, parameters.sample_rate}, source->time_base),
      source->time_base);
  double unit = 0;
  if (parameters.codec_id == AV_CODEC_ID_OPUS) unit = kOpusBlockUnit * kSecond / static_cast<double>(kOpusRate);
  if (parameters.codec_id == AV_CODEC_ID_VORBIS) {
    const int samples = VorbisBlockUnit(parameters);
    if (samples == 0) return;
    unit = static_cast<double>(samples) * kSecond / parameters.sample_rate;
  }
  blockGrid_ = BlockGrid{keptAt - fileStart - static_cast<double>(skip) * kSecond / parameters.sample_rate,
                         keptAt - fileStart,
                         unit,
                         tick,
                         parameters.sample_rate,
                         dvFrames,
                         ntscDv};
  blockGrid_->oneLength = unit == 0 && !ntscDv && !lpcm && av_get_bits_per_sample(parameters.codec_id) == 0;
  if (lpcm) blockGrid_->lpcmSubstream = source->id;
  // Where decoding from the start puts the first block, the stream's start does not tell: FFmpeg's Vorbis decoder
  // gives nothing for the first packet and the stamp of the second to the first samples, WMA's nothing for the first
  // two, whose coarse stamp then stands for the exact start, and a skip at the start is rounded to a tick.
  blockGrid_->awaitsStart = parameters.codec_id == AV_CODEC_ID_VORBIS || blockGrid_->oneLength;
}

bool AudioTrack::ContinuesAt(Time target) const {
  const auto lock = holder->Lock();
  const Time start = holder->GetBufferStartTime();
  return start != kNoTime && start <= target && target <= holder->GetBufferedEndTime() + 10 * kMillisecond;
}

void AudioTrack::Restart() {
  const auto lock = holder->Lock();
  Empty();
  cut_.reset();
  firstDecoded_.reset();
  dvStart_.reset();
  countedStart_.reset();
  mxfStart_.reset();
  uncounted_.Reset();
  placedExactly_ = false;
  fresh_ = true;
  drained_ = false;
  failures_ = 0;
  relabel_ = 0;
}

bool AudioTrack::LacksLeadIn(Time frameStart) const {
  const auto lock = holder->Lock();
  if (!firstDecoded_) return false;
  // Nothing comes before the stream's first block, which a decoder gives right.
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  const Time userValue = decoder ? decoder->GetUserValue() : 0;
  if (streamStart_ != kNoTime && *firstDecoded_ <= streamStart_ + userValue + kMillisecond) return false;
  // Stamps may be rounded; sound placed to the sample must start by the frame's first sample.
  const Time tolerance = placedExactly_ ? kSecond / (2 * sampleRate_) : kMillisecond;
  return *firstDecoded_ > frameStart - leadIn_ + tolerance;
}

int32_t AudioTrack::Channels() const {
  const auto lock = holder->Lock();
  return holder->Buffer().IsValid() ? holder->Buffer().GetFormat().channels : streamChannels_;
}

HRESULT AudioTrack::DecodeRange(const AudioRequest& request, CEvent& abort) {
  auto lock = holder->Lock();
  const bool strictSync = holder->TakeDiscontinuity() || splitter->IsNetwork() ||
                          (request.frame.flags & kFrameDiscontinuity) ||
                          Get(holder->GetOptions(), u"audio.force_sync", false);

  // When the pictures jump, the sound goes with them; waiting for its stamps to get there could take for ever.
  const Time start = holder->GetBufferStartTime();
  if (start != kNoTime && request.frame.start - start > kAstray) holder->SetBufferStartTime(request.frame.start);

  while (holder->GetBufferedEndTime() < request.frame.stop + kReadBeyond) {
    const bool unplaced = holder->GetBufferStartTime() == kNoTime;
    // A host that changes the time offset must not wait for the network.
    lock.unlock();
    ComPtr<MPacket> packet = std::move(uncounted_);
    const bool resumed = packet != nullptr;
    HRESULT result = resumed ? S_OK : splitter->GetPacket(stream, Deadline::Never(), &abort, packet);
    const bool countsSamples =
        (blockGrid_ && (blockGrid_->dvFrames || blockGrid_->lpcmSubstream)) || mxfReader_ != MxfReader::kNone;
    if (Succeeded(result) && unplaced && (request.target || resumed) && countsSamples) {
      if (blockGrid_ && blockGrid_->dvFrames) CountDvSamples(*packet, abort);
      if (blockGrid_ && blockGrid_->lpcmSubstream) CountLpcmSamples(*packet, abort);
      if (mxfReader_ != MxfReader::kNone) CountMxfSamples(*packet, abort);
      // Placed without its count, the first block would keep that place in a request that goes on from this one.
      if (abort.IsSet()) {
        uncounted_ = std::move(packet);
        return E_ABORT;
      }
    }
    lock.lock();
    if (Succeeded(result)) result = DecodePacket(packet, request, strictSync);
    if (result == kErrEndOfStream && TakeHeldBack(request, strictSync)) continue;
    if (Failed(result)) return result;
  }
  return S_OK;
}

bool AudioTrack::TakeHeldBack(const AudioRequest& request, bool strictSync) {
  constexpr int kMostBlocks = 64;
  if (std::exchange(drained_, true)) return false;
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  bool taken = false;
  for (int blocks = 0; decoder && blocks < kMostBlocks; ++blocks) {
    ComPtr<MFrameFFM> decoded;
    if (decoder->Decode(MPacket::Create(), decoded) != S_OK || !decoded) break;
    if (decoded->Av().sample_rate <= 0 || decoded->Av().nb_samples <= 0) continue;
    Store(*decoded, request, strictSync);
    taken = true;
  }
  return taken;
}

void AudioTrack::CountDvSamples(const MPacket& packet, const CEvent& abort) {
  dvStart_.reset();
  const Time stamp = packet.PresentationTime();
  if (stamp == kNoTime) return;
  const int64_t frame = std::llround((static_cast<double>(stamp) - blockGrid_->firstStart) / blockGrid_->tick);
  // Play from the start needs no counts.
  if (frame <= 0) return;
  if (!std::exchange(dvCountsOpened_, true)) dvCounts_ = DvSampleCounts::Open(splitter->GetUrl(), *dvContainer_);
  if (!dvCounts_) return;
  if (const std::optional<int64_t> samples = dvCounts_->SamplesBefore(frame, abort)) dvStart_.emplace(frame, *samples);
}

void AudioTrack::CountLpcmSamples(const MPacket& packet, const CEvent& abort) {
  countedStart_.reset();
  const Time stamp = packet.PresentationTime();
  // Play from the start needs no counts.
  if (stamp == kNoTime || packet.Av().pos < 0 || stamp <= blockGrid_->keptStart) return;
  if (!std::exchange(lpcmCountsOpened_, true)) {
    const AVCodecParameters& parameters = *holder->GetDecoder()->GetParameters();
    const int bits =
        parameters.bits_per_coded_sample > 0 ? parameters.bits_per_coded_sample : parameters.bits_per_raw_sample;
    lpcmCounts_ =
        LpcmSampleCounts::Open(splitter->GetUrl(), *blockGrid_->lpcmSubstream, parameters.ch_layout.nb_channels, bits);
  }
  if (!lpcmCounts_) return;
  if (const std::optional<int64_t> samples = lpcmCounts_->SamplesBefore(packet.Av().pos, abort))
    countedStart_.emplace(stamp, *samples);
}

void AudioTrack::CountMxfSamples(const MPacket& packet, const CEvent& abort) {
  mxfStart_.reset();
  const Time stamp = packet.PresentationTime();
  const AVCodecParameters& parameters = *holder->GetDecoder()->GetParameters();
  if (stamp == kNoTime || packet.Av().size <= 0) return;
  if (!std::exchange(mxfCountsOpened_, true)) {
    const int blockAlign = parameters.ch_layout.nb_channels * av_get_bits_per_sample(parameters.codec_id) / 8;
    mxfCounts_ = MxfSoundCounts::Open(splitter->GetUrl(), blockAlign);
  }
  if (!mxfCounts_) return;
  // FFmpeg tells where the element lies in the file; our reader stamps each by its edit unit, from the first on.
  std::optional<MxfSoundCounts::Place> place;
  Time origin = streamStart_ == kNoTime ? 0 : streamStart_;
  if (mxfReader_ == MxfReader::kFfmpeg && packet.Av().pos >= 0) {
    place = mxfCounts_->AtOffset(packet.Av().pos, abort);
  } else if (mxfReader_ == MxfReader::kOwn) {
    const Time unit = TimestampTo100ns(1, packet.Format().timeBase);
    if (unit <= 0) return;
    const int64_t element = std::llround(static_cast<double>(stamp) / static_cast<double>(unit));
    place = mxfCounts_->AtElement(element, packet.Av().size, abort);
  }
  // Play from the start needs no counts.
  if (!place || place->element == 0) return;
  mxfStart_.emplace(stamp, origin + av_rescale(place->samplesBefore, kSecond, parameters.sample_rate));
}

HRESULT AudioTrack::DecodePacket(ComPtr<MPacket> packet, const AudioRequest& request, bool strictSync) {
  if (!packet->Format().codecName.empty()) holder->ChooseDecoderForFormat(packet->Format());
  packet = Restamped(std::move(packet));

  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  decoder->SetUserValue(request.correction + holder->GetTimeOffset());
  HRESULT result = kErrTryAgain;
  while (result == kErrTryAgain) {
    ComPtr<MFrameFFM> decoded;
    result = decoder->Decode(packet, decoded);
    if (decoded && decoded->Av().sample_rate > 0) Store(*decoded, request, strictSync);
  }
  const AVPacket& av = packet->Av();
  if (Failed(result) && packet->sequence == 0 && av.pts != AV_NOPTS_VALUE && av.duration > 0 && av.pos >= 0)
    cut_ = CutFrame{av.duration, av.pts + av.duration};
  return Failed(result) && ++failures_ > kMaxFailures ? kErrUnsupportedAudio : S_OK;
}

ComPtr<MPacket> AudioTrack::Restamped(ComPtr<MPacket> packet) {
  if (!cut_) return packet;
  const AVPacket& av = packet->Av();
  // A packet that the parser stamped has no place in the file of its own; one that has took the container's stamp.
  if (av.pos >= 0 || av.pts != cut_->next) {
    cut_.reset();
    return packet;
  }
  cut_->next = av.pts + av.duration;
  ComPtr<MPacket> moved = packet->Clone();
  moved->Av().pts -= cut_->shift;
  if (moved->Av().dts != AV_NOPTS_VALUE) moved->Av().dts -= cut_->shift;
  return moved;
}

void AudioTrack::Store(MFrameFFM& decoded, const AudioRequest& request, bool strictSync) {
  AVFrame& block = decoded.Av();
  const Time duration = av_rescale(block.nb_samples, kSecond, block.sample_rate);
  const bool stamped = IsValidStamp(block.pts);
  const bool first = std::exchange(fresh_, false);
  if (first && stamped) firstDecoded_ = block.pts;

  // Some streams stamp every block 0, which says nothing about any but the first.
  const bool early = stamped && (block.pts > 0 || first) && block.pts + duration + kEarly < request.frame.start;
  if (request.target && early) return Empty();

  // Held sound that ends before the frame, and a block stamped beyond a gap after it: what is held only led up to the
  // gap, so the block goes where its stamp puts it, as it does when it is the first after a seek. An LPCM packet's
  // stamp may lie up to the packet's length after its first sample, which is no gap.
  const Time heldStart = holder->GetBufferStartTime();
  const Time heldEnd = holder->GetBufferedEndTime();
  const Time stampsLate = blockGrid_ && blockGrid_->lpcmSubstream ? duration : 0;
  if (request.target && stamped && heldStart != kNoTime && heldEnd < request.frame.start &&
      block.pts - heldEnd >= kJitter + stampsLate)
    Empty();

  if (holder->GetBufferStartTime() == kNoTime) {
    const double exactDuration = static_cast<double>(block.nb_samples) * kSecond / block.sample_rate;
    block.pts = FirstStart(stamped ? block.pts : request.frame.start, request, exactDuration);
    if (first && placedExactly_) firstDecoded_ = block.pts;
  } else if (stamped && !request.target) {
    Resynchronise(block.pts, duration, strictSync);
  }
  holder->StoreDecodedAudio(decoded);
}

Time AudioTrack::FirstStart(Time stamp, const AudioRequest& request, double blockDuration) {
  if (!request.target) return stamp;
  if (std::abs(stamp - holder->GetTimeOffset() - *request.target) > kAstray + std::abs(holder->GetTimeOffset())) {
    relabel_ = request.frame.start - stamp;
    return request.frame.start;
  }
  // The stamp has the same user value added as the stream's first one would have.
  const Time userValue = request.correction + holder->GetTimeOffset();
  if (mxfStart_ && std::abs(stamp - userValue - mxfStart_->first) < kMillisecond) {
    placedExactly_ = true;
    return mxfStart_->second + userValue;
  }
  if (!blockGrid_ || blockGrid_->awaitsStart || blockDuration <= 0) return stamp;
  // The block that the skip was taken from lies off the grid, where FFmpeg stamps it.
  if (std::abs(stamp - (blockGrid_->keptStart + userValue)) < blockGrid_->tick) return stamp;
  const double first = blockGrid_->firstStart + static_cast<double>(userValue);
  if ((blockGrid_->dvFrames || blockGrid_->ntscDv) && static_cast<double>(stamp) >= first) {
    const auto frame = std::llround((static_cast<double>(stamp) - first) / static_cast<double>(blockGrid_->tick));
    if (dvStart_ && dvStart_->first == frame) {
      placedExactly_ = true;
      return std::llround(first) + av_rescale(dvStart_->second, kSecond, blockGrid_->sampleRate);
    }
    if (blockGrid_->ntscDv) return std::llround(first) + av_rescale(NtscDvSamplesBefore(frame), kSecond, 48000);
    return stamp;
  }
  if (blockGrid_->lpcmSubstream) {
    if (!countedStart_ || std::abs(stamp - userValue - countedStart_->first) >= blockGrid_->tick) return stamp;
    // Where the stamps jump, as where files were joined, the count from the start no longer holds.
    const Time counted = std::llround(first) + av_rescale(countedStart_->second, kSecond, blockGrid_->sampleRate);
    if (stamp + blockGrid_->tick < counted || static_cast<double>(stamp - counted) > blockDuration) return stamp;
    placedExactly_ = true;
    return counted;
  }
  const double step = blockGrid_->unit > 0 ? blockGrid_->unit : blockDuration;
  const double steps = std::round((static_cast<double>(stamp) - first) / step);
  const auto onGrid = static_cast<Time>(std::llround(first + steps * step));
  // Blocks of one length leave no doubt which place on the grid a stamp rounds to, however coarsely.
  const double reach = blockGrid_->oneLength ? std::max(static_cast<double>(blockGrid_->tick), step / 4)
                                             : static_cast<double>(blockGrid_->tick);
  return static_cast<double>(std::abs(onGrid - stamp)) <= reach ? onGrid : stamp;
}

HRESULT AudioTrack::LearnStart(CEvent& abort) {
  constexpr int kMostPackets = 16;
  auto lock = holder->Lock();
  if (!NeedsStart()) return S_OK;
  blockGrid_->awaitsStart = false;  // Once, whatever comes of it.
  // The first block that comes out, and for blocks of one length the second, which has the whole length: the first
  // may have lost a skip from its start.
  std::optional<std::pair<Time, int>> first;
  const auto learn = [&](const AVFrame& block) {
    if (!first) {
      first.emplace(block.pts, block.nb_samples);
      if (blockGrid_->oneLength) return false;
    }
    const int missing = blockGrid_->oneLength ? block.nb_samples - first->second : 0;
    blockGrid_->firstStart =
        static_cast<double>(first->first) - static_cast<double>(missing) * kSecond / block.sample_rate;
    blockGrid_->keptStart = first->first;
    return true;
  };
  for (int packets = 0; packets < kMostPackets; ++packets) {
    lock.unlock();
    ComPtr<MPacket> packet;
    const HRESULT result = splitter->GetPacket(stream, Deadline::Never(), &abort, packet);
    lock.lock();
    if (result == E_ABORT) return result;
    if (Failed(result)) break;
    if (!packet->Format().codecName.empty()) holder->ChooseDecoderForFormat(packet->Format());
    const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
    decoder->SetUserValue(0);
    for (HRESULT decoding = kErrTryAgain; decoding == kErrTryAgain;) {
      ComPtr<MFrameFFM> decoded;
      decoding = decoder->Decode(packet, decoded);
      if (decoded && decoded->Av().sample_rate > 0 && IsValidStamp(decoded->Av().pts) && learn(decoded->Av()))
        return S_OK;
    }
  }
  // A stream of one block.
  if (first) blockGrid_->firstStart = static_cast<double>(blockGrid_->keptStart = first->first);
  return S_OK;
}

void AudioTrack::Resynchronise(Time stamp, Time duration, bool strictSync) {
  const Time end = holder->GetBufferedEndTime();
  if (std::abs(stamp + relabel_ - end) > kAstray) relabel_ = std::abs(stamp - end) > kAstray ? end - stamp : 0;
  const Time gap = stamp + relabel_ - end;

  // MXF stamps are exact, so there a missing or doubled block is always made good.
  const bool wholeBlock = std::abs(gap) + kMillisecond > duration && std::abs(gap) < kSecond;
  const bool exactSource = splitter->GetContextKind() == kContextMxf;
  if (!(exactSource && wholeBlock) && !(strictSync && std::abs(gap) >= kJitter)) return;

  MAudioBuffer2& buffer = holder->Buffer();
  const AudioFormatDesc format = buffer.GetFormat();
  const int64_t samples = AudioTimeToSamples(format, std::abs(gap));
  if (gap > 0) {
    buffer.AppendSamples(format, nullptr, AudioSamplesToBytes(format, samples));
  } else {
    if (samples >= buffer.GetSampleCount()) holder->SetBufferStartTime(end + gap);
    buffer.RemoveFromEnd(static_cast<int32_t>(samples));
  }
}

void AudioTrack::Empty() {
  holder->Buffer().Reset(false);
  holder->SetBufferStartTime(kNoTime);
}

}  // namespace drevo
