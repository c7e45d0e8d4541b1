#include "reader/sources/ffmpeg/duration_scan.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/time/timecode.h"
#include "decoders/mpeg2/headers.h"
#include "media/ffmpeg/container.h"
#include "mxf/essence/container.h"
#include "mxf/file/mxf_file.h"
#include "platform/os/file.h"
#include "platform/text/utf.h"
#include "reader/sources/ffmpeg/frame_rate_repair.h"
#include "reader/sources/ffmpeg/h264_display_order.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/ffmpeg/matroska_end.h"
#include "reader/sources/ffmpeg/seek_format_context.h"
#include "reader/sources/ffmpeg/showing_end.h"

namespace drevo {
namespace {

constexpr uint32_t kScanReadLimitMs = 200;
constexpr int64_t kTailBytes = 10'240'000;

/// Where the end of a stream that stamps only some pictures is looked for: a few pictures of SD first, then twice as
/// far back each time, up to several seconds of HD. From 0.7 s of the fastest DVD on, which holds a stamped picture, a
/// window that holds one is taken for the end without further proof.
constexpr int64_t kFirstShowingTail = 256 << 10;
constexpr int64_t kShowingTailBytes = 1 << 20;
constexpr int64_t kLongestShowingTail = 32 << 20;

/// Holds a Matroska file's last cluster, and whatever follows it, at any rate it is made for.
constexpr int64_t kMatroskaTailBytes = 4 << 20;
/// Holds the header up to its tracks, in front of the first cluster.
constexpr int64_t kMatroskaHeadBytes = 256 << 10;

constexpr uint32_t kProbeReadLimitMs = 100;
constexpr int kMostUntimedPackets = 100;
constexpr Time kBisectionResolution = 10 * kMillisecond;
constexpr int kErrNoTimes = -1;

int64_t BitRate(int64_t bytes, Time time) { return av_rescale(bytes, 8 * kSecond, time); }

void EstimateBitRateFromIndex(AVFormatContext& context) {
  AVStream* stream = context.streams[0];
  const int entries = avformat_index_get_entries_count(stream);
  if (context.bit_rate > 0 || entries < 2) return;
  const AVIndexEntry first = *avformat_index_get_entry(stream, 0);
  const AVIndexEntry last = *avformat_index_get_entry(stream, entries - 1);
  const Time span = TimestampTo100ns(av_sat_sub64(last.timestamp, first.timestamp), stream->time_base);
  if (span > 0) context.bit_rate = BitRate(last.pos + last.size - first.pos, span);
}

void EstimateDurationFromBitRate(AVFormatContext& context) {
  const Time length = context.bit_rate > 0 ? av_rescale(avio_size(context.pb), 8 * kSecond, context.bit_rate) : 0;
  if (length <= 0) return;
  context.duration = Time100nsToTimeBase(length);
  for (AVStream* stream : std::span(context.streams, context.nb_streams)) {
    stream->duration = std::max(stream->duration, Time100nsToTimeBase(length, stream->time_base));
  }
}

/// False when the end cannot be reached with times that count from the start.
bool SeekToTail(DemuxerInput& input) {
  AVFormatContext& context = input.Context();
  const HRESULT result = input.SeekToEnd();
  EstimateBitRateFromIndex(context);
  if (Succeeded(result)) return true;

  if (ContainerOf(context).Is(Container::kMpegVideo)) {
    input.SetRawVideoMode();
    EstimateDurationFromBitRate(context);
    return false;
  }
  return !ContainerOf(context).Is(Container::kMp3) &&
         Succeeded(input.SeekToByte(std::max<int64_t>(avio_size(context.pb) - kTailBytes, 0)));
}

void MeasureTail(DemuxerInput& input, bool replace) {
  AVFormatContext& context = input.Context();
  const bool byVideo = input.Lead().type == MediaType::kVideo;
  Time latest = 0;
  for (ComPtr<MPacket> packet; Succeeded(input.Read(packet, kScanReadLimitMs));) {
    const Time time = packet->PresentationTime();
    if (time <= 0 || (byVideo && !packet->IsVideo())) continue;
    AVStream& stream = *context.streams[packet->StreamIndex()];
    // The last packet of reordered video is not the last to show.
    latest = std::max(latest, av_sat_add64(time, TimestampTo100ns(packet->Av().duration, stream.time_base)));
    context.duration = std::max(Time100nsToTimeBase(latest), replace ? 0 : context.duration);
    stream.duration = std::max(Time100nsToTimeBase(latest, stream.time_base), replace ? 0 : stream.duration);
  }
}

/// The decoding time of the next packet that has one; `kNoTime` at the end.
Time ReadNextTime(DemuxerInput& input) {
  ComPtr<MPacket> packet;
  for (int count = 0; count <= kMostUntimedPackets && Succeeded(input.Read(packet, kProbeReadLimitMs)); ++count) {
    if (packet->DecodingTime() != kNoTime) return packet->DecodingTime();
  }
  return kNoTime;
}

Time DurationOfFirstStream(const AVFormatContext& context, bool onlyVideo) {
  for (const AVStream* stream : std::span(context.streams, context.nb_streams)) {
    if (stream->duration <= 0 || (onlyVideo && stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)) continue;
    return TimestampTo100ns(stream->duration, stream->time_base);
  }
  return 0;
}

/// The edit units of the `units` in `file` whose H.264 pictures `track` carries, where they show in turn from its
/// start: up to the last of those that show, counted from the last IDR picture by the order counts of the pictures
/// from there on. Nothing where the last group is longer than this looks back, or the counts do not tell.
std::optional<int64_t> HeldH264Pictures(mxf::CMXFFile& file, const mxf::TrackRecord& track, int64_t units) {
  constexpr int64_t kLongestGroup = 128;
  constexpr uint8_t kIdrSlice = 5;
  const auto read = [&](int64_t unit) {
    AVPacketPtr packet = MakeAVPacket();
    return Succeeded(file.ReadElement(track, unit, 0, *packet)) && packet->data ? std::move(packet) : AVPacketPtr();
  };
  const auto bytesOf = [](const AVPacket& packet) { return ByteSpan(packet.data, static_cast<size_t>(packet.size)); };
  H264DisplayOrder order;
  // The parameter sets may come with the first picture alone.
  const AVPacketPtr first = read(0);
  if (!first) return std::nullopt;
  order.Next(bytesOf(*first), 0);
  std::optional<int64_t> idr;
  for (int64_t unit = units - 1; !idr && unit >= std::max<int64_t>(units - kLongestGroup, 0); --unit) {
    const AVPacketPtr picture = read(unit);
    if (!picture) return std::nullopt;
    for (const ByteSpan nal : NalSplitter().Split(bytesOf(*picture))) {
      if (!nal.empty() && (nal[0] & 0x1f) == kIdrSlice) idr = unit;
    }
  }
  if (!idr) return std::nullopt;
  order.Restart();
  std::optional<int64_t> end;
  for (int64_t unit = *idr; unit < units; ++unit) {
    const AVPacketPtr picture = read(unit);
    const std::optional<int64_t> shown = picture ? order.Next(bytesOf(*picture), unit) : std::nullopt;
    if (!shown) return std::nullopt;
    end = std::max(end.value_or(0), *shown + 1);
  }
  return end;
}

/// The edit units of `file`, whose pictures `stream` carries, where they show in turn from its start. Reordered
/// pictures show in the order that their temporal references give within their group, and every picture of the groups
/// before shows before the first of the last group: that group shows up to its picture that shows last, even where the
/// cut took some that were to show before it. Of other reordered pictures nothing is read here, and nothing is told.
std::optional<int64_t> HeldPictures(mxf::CMXFFile& file, const AVStream& stream) {
  // So far back the start of the last group is looked for, each picture read whole.
  constexpr int64_t kLongestGroup = 128;
  const int64_t units = file.EditUnitCount();
  if (units <= 0) return std::nullopt;
  if (stream.codecpar->video_delay == 0 || file.GetCodingOrder() == mxf::CodingOrder::kIntra) return units;
  const AVCodecID codec = stream.codecpar->codec_id;
  const auto pictures = std::ranges::find(file.Tracks(), mxf::TrackKind::kPicture, &mxf::TrackRecord::kind);
  if (pictures == file.Tracks().end()) return std::nullopt;
  if (codec == AV_CODEC_ID_H264) return HeldH264Pictures(file, *pictures, units);
  if (codec != AV_CODEC_ID_MPEG2VIDEO && codec != AV_CODEC_ID_MPEG1VIDEO) return std::nullopt;
  int latest = -1;  // The temporal reference of the picture of the last group that shows last.
  for (int64_t unit = units - 1; unit >= std::max<int64_t>(units - kLongestGroup, 0); --unit) {
    const AVPacketPtr picture = MakeAVPacket();
    if (Failed(file.ReadElement(*pictures, unit, 0, *picture))) return std::nullopt;
    const std::optional<mpeg2::PictureOrder> order =
        mpeg2::FindPictureOrder({picture->data, static_cast<size_t>(picture->size)});
    if (!order) return std::nullopt;
    latest = std::max<int>(latest, order->temporalReference);
    if (order->beginsGroup || unit == 0) return unit + latest + 1;
  }
  return std::nullopt;
}

/// How many of the stream's index entries, which come in the order of the file, lie whole within `size` bytes.
int HeldEntries(AVStream& stream, int64_t size) {
  const auto isHeld = [&](int entry) {
    const AVIndexEntry& place = *avformat_index_get_entry(&stream, entry);
    return place.pos >= 0 && place.pos + place.size <= size;
  };
  int held = 0;
  int beyond = avformat_index_get_entries_count(&stream);
  if (beyond > 0 && isHeld(beyond - 1)) return beyond;
  while (beyond - held > 0) {
    const int middle = held + (beyond - held) / 2;
    if (isHeld(middle)) {
      held = middle + 1;
    } else {
      beyond = middle;
    }
  }
  return held;
}

/// Whether the decoding times of the stream's index entries step unevenly, as those of pictures of uneven durations do.
bool StepsUnevenly(AVStream& stream) {
  const auto step = [&](int entry) {
    return avformat_index_get_entry(&stream, entry)->timestamp -
           avformat_index_get_entry(&stream, entry - 1)->timestamp;
  };
  const int entries = avformat_index_get_entries_count(&stream);
  for (int entry = 2; entry < entries; ++entry) {
    if (step(entry) != step(1)) return true;
  }
  return false;
}

bool IsMpegVideo(const AVStream& stream) {
  const AVCodecID codec = stream.codecpar->codec_id;
  return codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG1VIDEO;
}

/// How long the MPEG-2 frame picture in `packet` shows by its headers, with the field or frame they repeat, in
/// `timeBase`; `headers` carries those of the sequence from one picture to the next. Nothing where they do not tell.
std::optional<int64_t> ShownDuration(mpeg2::Headers& headers, ByteSpan packet, AVRational timeBase) {
  headers.picture.reset();
  headers.extensions &= ~mpeg2::kPictureCodingExtension;
  for (const ByteSpan unit : SplitAtStartCodes(packet)) {
    if (mpeg2::IsSliceStartCode(unit[0])) break;
    headers.Parse(unit[0], unit.subspan(1));
  }
  const std::optional<mpeg2::SequenceHeader>& sequence = headers.sequence;
  const std::optional<mpeg2::PictureHeader>& picture = headers.picture;
  const std::optional<mpeg2::FieldDuration> field = sequence ? mpeg2::FieldDurationOf(*sequence) : std::nullopt;
  if (!field || !(headers.extensions & mpeg2::kSequenceExtension) || !picture ||
      !(headers.extensions & mpeg2::kPictureCodingExtension) || picture->structure != mpeg2::kFrame) {
    return std::nullopt;
  }
  return av_rescale_q(mpeg2::FieldsShown(*sequence, *picture), {field->numerator, field->denominator}, timeBase);
}

/// The pictures of the lead video stream that the input gives from byte `from` of the file on, `most` of them at
/// most, and no more once those read are `enough`. The input leaves out a picture that the end of the file cuts short.
/// Only MPEG video tells its B pictures.
std::vector<CodedPicture> PicturesFrom(DemuxerInput& input, int64_t from, size_t most,
                                       bool (*enough)(std::span<const CodedPicture>) = nullptr) {
  AVFormatContext& context = input.Context();
  const LeadStream lead = input.Lead();
  const AVStream& stream = *context.streams[lead.index];
  const bool isMpeg = IsMpegVideo(stream);
  // A picture whose packet states no duration shows for one of the rate's, or of the average of pictures that come at
  // uneven times; GXF counts fields, and states one for each.
  const bool hasBase = stream.r_frame_rate.num > 0 && stream.r_frame_rate.den > 0 && !IsStepBesideAverage(stream);
  const AVRational rate = hasBase ? stream.r_frame_rate : stream.avg_frame_rate;
  const int64_t frame = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream.time_base) : 0;
  const bool countsFields = ContainerOf(context).countsFields;
  std::vector<CodedPicture> pictures;
  if (Failed(input.SeekToByte(from))) return pictures;
  for (ComPtr<MPacket> packet; pictures.size() < most && Succeeded(input.Read(packet, kScanReadLimitMs));) {
    const AVPacket& av = packet->Av();
    if (packet->StreamIndex() != lead.index) continue;
    pictures.push_back({av.pts == AV_NOPTS_VALUE ? std::nullopt : std::optional(av.pts),
                        av.duration > 0 && !countsFields ? av.duration : frame, isMpeg && IsBidirectionalPicture(av),
                        isMpeg ? mpeg2::FindPictureOrder(packet->Payload()) : std::nullopt, av.pos});
    if (enough && enough(pictures)) break;
  }
  return pictures;
}

/// The pictures of the lead video stream from the file's first byte on, read once for all the measures of one open
/// that ask for them: a request that the pictures read before answer, as a read of its own would have stopped within
/// them, reads nothing.
class HeadPictures {
 public:
  explicit HeadPictures(DemuxerInput& input) : input_(input) {}

  /// What PicturesFrom gives from byte 0 with the same `most` and `enough`. The input is left anywhere where this
  /// reads, and where it was where it does not.
  std::vector<CodedPicture> Read(size_t most, bool (*enough)(std::span<const CodedPicture>) = nullptr) {
    if (const std::optional<size_t> count = Answered(most, enough)) {
      return {pictures_->begin(), pictures_->begin() + static_cast<ptrdiff_t>(*count)};
    }
    pictures_ = PicturesFrom(input_, 0, most, enough);
    // A read stopped by neither of its bounds met the end of what the input gives.
    const std::span<const CodedPicture> read(*pictures_);
    hitEnd_ = read.size() < most && !(enough && !read.empty() && enough(read));
    return *pictures_;
  }

  /// The first picture, or nothing where the input gives none.
  std::vector<CodedPicture> First() { return Read(1); }

 private:
  /// How many of the pictures read a read with these bounds gives, where they tell.
  std::optional<size_t> Answered(size_t most, bool (*enough)(std::span<const CodedPicture>)) const {
    if (!pictures_) return std::nullopt;
    const std::span<const CodedPicture> read(*pictures_);
    for (size_t count = 1; count <= read.size(); ++count) {
      if (count >= most || (enough && enough(read.first(count)))) return count;
    }
    if (hitEnd_) return read.size();
    return std::nullopt;
  }

  DemuxerInput& input_;
  std::optional<std::vector<CodedPicture>> pictures_;
  bool hitEnd_ = false;
};

/// Where the pictures of the lead video stream that the input gives from the last `bytes` of the file on stop showing,
/// in the stream's time base counting from the start of the source. MPEG video need stamp only some pictures, and its
/// B pictures tell its order; other video stamps each picture. Nothing where the window is shorter than
/// `kShowingTailBytes` and does not show that it holds the end.
std::optional<int64_t> ShowingEndFrom(DemuxerInput& input, int64_t bytes) {
  const int64_t size = avio_size(input.Context().pb);
  const std::vector<CodedPicture> pictures = PicturesFrom(input, std::max<int64_t>(size - bytes, 0), SIZE_MAX);
  const AVStream& stream = *input.Context().streams[input.Lead().index];
  const bool isMpeg = IsMpegVideo(stream);
  if (bytes < std::min(size, kShowingTailBytes) && !HoldsShowingEnd(pictures, isMpeg, stream.codecpar->video_delay)) {
    return std::nullopt;
  }
  if (isMpeg) return ShowingEnd(pictures);
  std::optional<int64_t> end;
  for (const CodedPicture& picture : pictures) {
    if (picture.stamp) end = std::max(end.value_or(INT64_MIN), *picture.stamp + picture.duration);
  }
  return end;
}

/// Where the first picture of the lead video stream starts to show, in the stream's time base counting from the start
/// of the source: an MPEG stream need not stamp it.
std::optional<int64_t> HeadShowingStart(DemuxerInput& input, HeadPictures& head) {
  constexpr size_t kHeadPictures = 32;
  const AVStream& stream = *input.Context().streams[input.Lead().index];
  const bool isMpeg = IsMpegVideo(stream);
  const int reorder = stream.codecpar->video_delay;
  std::vector<CodedPicture> pictures =
      isMpeg ? head.Read(kHeadPictures, SettlesShowingStart) : head.Read(PicturesThatStartShowing(reorder));
  if (isMpeg) return ShowingStart(pictures);
  if (!HoldsShowingStart(pictures, reorder)) pictures = head.Read(kHeadPictures);
  std::optional<int64_t> start;
  for (const CodedPicture& picture : pictures) {
    if (picture.stamp) start = std::min(start.value_or(INT64_MAX), *picture.stamp);
  }
  return start;
}

/// Starts the lead video `stream`, and the source where that is earlier, where its first picture shows, and has the
/// input stamp that picture so where it bears no stamp.
void MendShowingStart(DemuxerInput& input, AVStream& stream, HeadPictures& head) {
  constexpr size_t kHeadPictures = 32;
  AVFormatContext& context = input.Context();
  // Only a first picture without a stamp needs those that follow it read.
  const std::vector<CodedPicture> first = head.First();
  if (first.empty() || first.front().stamp || first.front().position < 0) return;
  const std::vector<CodedPicture> pictures = head.Read(kHeadPictures, SettlesShowingStart);
  const std::optional<int64_t> shown = ShowingStart(pictures);
  if (!shown) return;
  const int64_t start =
      Time100nsToTimeBase(TimestampTo100ns(*shown, stream.time_base) + StartTimeOf(context), stream.time_base);
  if (start >= stream.start_time) return;
  if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE) stream.duration += stream.start_time - start;
  stream.start_time = start;
  const int64_t sourceStart = av_rescale_q(start, stream.time_base, AV_TIME_BASE_Q);
  if (context.start_time == AV_NOPTS_VALUE || sourceStart < context.start_time) {
    if (context.duration > 0 && context.start_time != AV_NOPTS_VALUE) {
      context.duration += context.start_time - sourceStart;
    }
    context.start_time = sourceStart;
  }
  input.StampFirstPictureAt(pictures.front().position);
}

/// The same from the end of the file, read from its last quarter of a megabyte first, and from twice as far back while
/// that does not tell.
std::optional<int64_t> TailShowingEnd(DemuxerInput& input) {
  const int64_t size = avio_size(input.Context().pb);
  for (int64_t bytes = kFirstShowingTail; bytes <= kLongestShowingTail; bytes *= 2) {
    if (const std::optional<int64_t> end = ShowingEndFrom(input, bytes); end || bytes >= size) return end;
  }
  return std::nullopt;
}

/// `end` in the lead stream's time base from the start of the source, as a duration of the stream.
int64_t StreamDurationTo(const AVFormatContext& context, const AVStream& stream, int64_t end) {
  return Time100nsToTimeBase(TimestampTo100ns(end, stream.time_base) + StartTimeOf(context), stream.time_base) -
         stream.start_time;
}

bool HasLocalVideo(DemuxerInput& input) {
  const AVFormatContext& context = input.Context();
  return context.pb && context.pb->seekable && input.Lead().type == MediaType::kVideo &&
         context.streams[input.Lead().index]->start_time != AV_NOPTS_VALUE;
}

/// A program stream need stamp a picture only once in 0.7 s, and with repeated fields its pictures do not keep to the
/// rate, so FFmpeg's estimate of its length ends early. Reads its MPEG video's last pictures and lengthens the video
/// stream's duration, and the container's, to where they stop showing; then rewinds. Other inputs are left as they are.
void MeasureShowingEnd(DemuxerInput& input, HeadPictures& head) {
  AVFormatContext& context = input.Context();
  if (!ContainerOf(context).Is(Container::kProgramStream) || !HasLocalVideo(input)) return;
  AVStream& stream = *context.streams[input.Lead().index];
  if (!IsMpegVideo(stream)) return;
  // Nor need it stamp its first picture, as where ffmpeg copies an MPEG-2 stream of its own into a DVD's program
  // stream: FFmpeg then starts the stream with the first stamp, of a B picture that shows after it.
  MendShowingStart(input, stream, head);
  // The stamps of packets count from the start of the source. Only an estimate that ends early is put right: stamps
  // that start again within the file would otherwise make it short.
  const std::optional<int64_t> end = TailShowingEnd(input);
  if (end && *end > 0) {
    stream.duration = std::max(stream.duration, StreamDurationTo(context, stream, *end));
    context.duration = std::max(context.duration, Time100nsToTimeBase(TimestampTo100ns(*end, stream.time_base)));
  }
  input.SeekToTime(0, AVSEEK_FLAG_BYTE);
}

/// MPEG-1 and MPEG-2 video carry their time code in the header of each group of pictures, which FFmpeg gives in no
/// field. The first group's becomes the lead video stream's "timecode", as FFmpeg's demuxers give the time code of
/// other containers, unless it has one. Reads the first picture of a local program or transport stream or a bare
/// stream and rewinds, and answers true; other inputs are left where they are.
bool TagGroupTimecode(DemuxerInput& input, HeadPictures& head) {
  AVFormatContext& context = input.Context();
  const bool isMpeg =
      ContainerOf(context).IsAnyOf(Container::kProgramStream, Container::kTransportStream, Container::kMpegVideo);
  if (!isMpeg || !context.pb || !context.pb->seekable || input.Lead().type != MediaType::kVideo) return false;
  AVStream& stream = *context.streams[input.Lead().index];
  if (!IsMpegVideo(stream) || av_dict_get(stream.metadata, "timecode", nullptr, 0)) return false;
  const std::vector<CodedPicture> first = head.First();
  input.SeekToTime(0, AVSEEK_FLAG_BYTE);
  if (first.empty() || !first.front().order || !first.front().order->groupTimeCode) return true;
  const double rate = stream.r_frame_rate.den > 0 ? av_q2d(stream.r_frame_rate) : 0;
  const std::string text = ToUtf8(FormatTimecodeText(DecodeGopTimecode(*first.front().order->groupTimeCode, rate)));
  av_dict_set(&stream.metadata, "timecode", text.c_str(), 0);
  return true;
}

}  // namespace

void ScanDuration(DemuxerInput& input, bool replace) {
  if (SeekToTail(input)) MeasureTail(input, replace);
  // A time seek would pass over what comes before the first picture.
  const bool byBytes = IsSoughtByBytes(input.Context()) || input.IsRawVideoMode();
  input.SeekToTime(0, byBytes ? AVSEEK_FLAG_BYTE : AVSEEK_FLAG_BACKWARD);
}

HRESULT FindLastTime(DemuxerInput& input, int flags) {
  Time inside = 0;
  Time beyond = kLongestSource;
  Time lastTime = kNoTime;
  while (beyond - inside > kBisectionResolution) {
    const Time middle = inside + (beyond - inside) / 2;
    if (const HRESULT result = input.SeekToTime(middle, flags); Failed(result)) return result;
    const Time time = ReadNextTime(input);
    (time == kNoTime ? beyond : inside) = middle;
    lastTime = std::max(lastTime, time);
  }
  if (lastTime == kNoTime) return kErrNoTimes;
  if (lastTime <= 0) return S_OK;

  AVFormatContext& context = input.Context();
  input.CancelRead();
  if (flags & AVSEEK_FLAG_BYTE) {
    const int64_t target = Time100nsToTimeBase(av_sat_add64(inside, StartTimeOf(context)));
    context.bit_rate = BitRate(EstimateBytePosition(context, target), lastTime);
  }
  context.duration = Time100nsToTimeBase(lastTime);
  return S_OK;
}

namespace {

/// A transport stream and a GXF file state no length, or one for all their pictures, and FFmpeg's estimate of it
/// reaches as far as the stamps of any stream at their end, and gives the last picture a frame of the rate; a file cut
/// short holds less, and a picture with repeated fields shows longer. An FLV file states where it ends, counted from 0,
/// where its pictures start later when B pictures are shown after their decoding. Reads the pictures at the end of the
/// local file, bar one that the end cuts short, and those at its start through `head`, and sets the video stream's
/// duration, and the container's, to where those stop showing; then rewinds, and answers true. Other inputs are left
/// where they are.
bool MeasureHeldEnd(DemuxerInput& input, HeadPictures& head) {
  AVFormatContext& context = input.Context();
  const bool flv = ContainerOf(context).Is(Container::kFlv);
  if (!(ContainerOf(context).IsAnyOf(Container::kTransportStream, Container::kGxf) || flv) || !HasLocalVideo(input))
    return false;
  AVStream& stream = *context.streams[input.Lead().index];
  // The time line starts where the first picture shows. Where nothing at either end tells, the estimate stands.
  const std::optional<int64_t> end = TailShowingEnd(input);
  const int64_t start = end ? HeadShowingStart(input, head).value_or(INT64_MAX) : INT64_MAX;
  // FFmpeg's estimate reaches to the last stamps of any stream, and gives the last picture one frame of the rate where
  // repeated fields show it for three; only a jump of the stamps would put the pictures' end far beyond it. An FLV
  // file's video states no length, and the file's counts from 0.
  const Time stated = flv ? TimestampTo100ns(context.duration) : TimestampTo100ns(stream.duration, stream.time_base);
  const Time longest = stated + kSecond;
  if (end && *end > start && TimestampTo100ns(*end - start, stream.time_base) <= longest) {
    stream.duration = *end - start;
    context.duration = Time100nsToTimeBase(TimestampTo100ns(*end - start, stream.time_base));
  }
  input.SeekToTime(0, AVSEEK_FLAG_BYTE);
  return true;
}

}  // namespace

void MeasureMatroskaEnd(DemuxerInput& input, std::u16string_view path) {
  AVFormatContext& context = input.Context();
  const LeadStream lead = input.Lead();
  if (!ContainerOf(context).Is(Container::kMatroska) || lead.type != MediaType::kVideo) {
    return;
  }
  AVStream& stream = *context.streams[lead.index];
  File file;
  if (Failed(file.Open(path)) || stream.start_time == AV_NOPTS_VALUE) return;
  const int64_t size = file.Size().value_or(0);
  std::vector<uint8_t> head(static_cast<size_t>(std::min(size, kMatroskaHeadBytes)));
  std::vector<uint8_t> tail(static_cast<size_t>(std::min(size, kMatroskaTailBytes)));
  if (tail.empty() || Failed(file.ReadAt(0, head)) ||
      Failed(file.ReadAt(size - static_cast<int64_t>(tail.size()), tail))) {
    return;
  }
  // The demuxer makes a stream of each track in the order of the Tracks element.
  int rank = 0;
  for (int i = 0; i < lead.index; ++i) rank += context.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  const std::optional<uint64_t> track = VideoTrackNumber(head, rank);
  if (!track) return;

  // The demuxer gives a picture that states no duration one of the rate's.
  const AVRational rate =
      stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  const int64_t frame = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream.time_base) : 0;
  // The cluster's stamps are in the stream's time base.
  const std::optional<uint64_t> segmentEnd = SegmentEnd(head);
  const bool isCut = segmentEnd && *segmentEnd > static_cast<uint64_t>(size);
  const std::optional<int64_t> end = LastClusterShowingEnd(tail, *track, frame, isCut);
  if (!end || *end <= stream.start_time) return;
  // The pictures' time line starts with the first of them: the video is as long as it shows from there, where the
  // sound starts earlier or ends later, and where the muxer states as the length the time at which the file ends
  // (ffmpeg's, for pictures that start late). In a file cut short, what it states reaches beyond what it holds.
  const int64_t length = Time100nsToTimeBase(TimestampTo100ns(*end, stream.time_base) - StartTimeOf(context));
  if (!isCut && length <= context.duration) {
    stream.duration = *end - stream.start_time;
    return;
  }
  if (isCut && length >= context.duration) return;
  context.duration = length;
  stream.duration = isCut ? *end - stream.start_time : std::max(stream.duration, *end - stream.start_time);
}

bool MeasureHeldSamples(DemuxerInput& input) {
  AVFormatContext& context = input.Context();
  const LeadStream lead = input.Lead();
  if (!ContainerOf(context).Is(Container::kMp4) || !context.pb || !context.pb->seekable ||
      lead.type != MediaType::kVideo) {
    return false;
  }
  AVStream& stream = *context.streams[lead.index];
  const int64_t size = avio_size(context.pb);
  const int held = HeldEntries(stream, size);
  const bool isCut = held < avformat_index_get_entries_count(&stream);
  // FFmpeg measures the stream by its decoding times, which pictures of uneven durations may leave before the end of
  // those that show last; the container's length, which its edit gives, tells that they may.
  const bool mayShowLonger =
      TimestampTo100ns(context.duration) > TimestampTo100ns(stream.duration, stream.time_base) + kMillisecond;
  // Its length is the end of the decoding times, where the last sample's is whatever the muxer chose: of pictures whose
  // durations differ, as film with pulldown copied from x264's Matroska by ffmpeg has them, it need not be where they
  // stop showing, before or after.
  const bool stepsUnevenly = StepsUnevenly(stream);
  // An edit that starts within a picture, as a cut by stream copy makes, is as long as from there, but FFmpeg leaves
  // that picture out and starts with the next, so that the pictures end before it does.
  const AVIndexEntry* first = avformat_index_get_entry(&stream, 0);
  const bool mayShowShorter = first && (first->flags & AVINDEX_DISCARD_FRAME);
  if (held == 0 || !(isCut || mayShowLonger || mayShowShorter || stepsUnevenly) ||
      stream.start_time == AV_NOPTS_VALUE) {
    return false;
  }

  // A picture that shows last need not be stored last, but none shows before the key frame that its group starts with.
  int key = held - 1;
  while (key > 0 && !(avformat_index_get_entry(&stream, key)->flags & AVINDEX_KEYFRAME)) --key;
  const Time keyTime = TimestampTo100ns(avformat_index_get_entry(&stream, key)->timestamp, stream.time_base);
  std::optional<Time> end;
  // A picture that states no duration shows until the stream's end, which its own start then falls short of.
  bool eachTimed = true;
  // A muxer may give each sample of MPEG-2 with repeated fields one field's duration, as ffmpeg's does, where its
  // pictures show for as long as their headers say.
  mpeg2::Headers headers;
  const AVCodecParameters& codec = *stream.codecpar;
  const bool isMpeg2 = codec.codec_id == AV_CODEC_ID_MPEG2VIDEO;
  if (isMpeg2 && codec.extradata_size > 0) {
    ShownDuration(headers, {codec.extradata, static_cast<size_t>(codec.extradata_size)}, stream.time_base);
  }
  if (Succeeded(input.SeekToTime(std::max<Time>(keyTime - StartTimeOf(context), 0), AVSEEK_FLAG_BACKWARD))) {
    for (ComPtr<MPacket> packet; Succeeded(input.Read(packet, kScanReadLimitMs));) {
      const AVPacket& av = packet->Av();
      if (packet->StreamIndex() != lead.index || av.pos < 0 || av.pos + av.size > size) continue;
      // FFmpeg gives out as much of a sample as the file holds, marked, which shows no picture of its own.
      if (av.flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT)) continue;
      const std::optional<int64_t> shows =
          isMpeg2 ? ShownDuration(headers, packet->Payload(), stream.time_base) : std::nullopt;
      const int64_t duration = std::max(av.duration, shows.value_or(0));
      const Time time = packet->PresentationTime();
      if (time != kNoTime) end = std::max(end.value_or(0), time + TimestampTo100ns(duration, stream.time_base));
      eachTimed = eachTimed && av.duration > 0;
    }
  }
  // The stamps of packets count from the start of the source.
  if (end && *end > 0) {
    const int64_t streamEnd = Time100nsToTimeBase(*end + StartTimeOf(context), stream.time_base) - stream.start_time;
    if (isCut && Time100nsToTimeBase(*end) < context.duration) {
      context.duration = Time100nsToTimeBase(*end);
      stream.duration = std::min(stream.duration, streamEnd);
    } else if (!isCut && streamEnd > stream.duration) {
      stream.duration = streamEnd;
      context.duration = std::max(context.duration, Time100nsToTimeBase(*end));
    } else if (!isCut && (mayShowShorter || (stepsUnevenly && eachTimed))) {
      stream.duration = streamEnd;
    }
  }
  input.SeekToTime(0, AVSEEK_FLAG_BACKWARD);
  return true;
}

void MeasureMxfHeldEnd(DemuxerInput& input, std::u16string_view path, bool isCut, const AbortFlag& abort) {
  AVFormatContext& context = input.Context();
  const LeadStream lead = input.Lead();
  if (!ContainerOf(context).Is(Container::kMxf) || lead.type != MediaType::kVideo) return;
  AVStream& video = *context.streams[lead.index];
  // Only reordered pictures can show beyond the edit units of a whole file.
  if (!isCut && video.codecpar->video_delay == 0) return;
  // One that is still being written is refused here, and grows as the growth of a recording is followed.
  mxf::CMXFFile file;
  if (file.Open(path, {.limit = {.abort = &abort}}) != S_OK) return;
  const auto pictures = std::ranges::find(file.Tracks(), mxf::TrackKind::kPicture, &mxf::TrackRecord::kind);
  if (!isCut && (pictures == file.Tracks().end() || !mxf::LeadsBeyondItsUnits(mxf::CMXFDataSource(file, *pictures)))) {
    return;
  }
  const std::optional<int64_t> units = HeldPictures(file, video);
  const Time held = units ? mxf::EditUnitsToTime(*units, file.EditRate()) : 0;
  const Time stated = TimestampTo100ns(context.duration);
  if (held <= 0) return;
  // The picture that its writer stored before those of the last group that it left out shows after them.
  if (!isCut) {
    if (held <= stated) return;
    context.duration = Time100nsToTimeBase(held);
    video.duration = Time100nsToTimeBase(held, video.time_base);
    return;
  }
  // Only a length that reaches beyond the pictures is put right: the material may end before the essence does.
  if (held >= stated) return;
  context.duration = Time100nsToTimeBase(held);
  for (AVStream* stream : std::span(context.streams, context.nb_streams)) {
    const int64_t end = Time100nsToTimeBase(held, stream->time_base);
    if (stream->duration > end) stream->duration = end;
  }
}

std::optional<BareStreamPictures> MeasureBareStream(DemuxerInput& input, std::u16string_view path,
                                                    const AbortFlag& abort, int64_t openLimitMs) {
  AVFormatContext& context = input.Context();
  const bool h264 = ContainerOf(context).Is(Container::kH264);
  if (!(h264 || ContainerOf(context).Is(Container::kHevc)) || input.Lead().type != MediaType::kVideo)
    return std::nullopt;
  AVStream& stream = *context.streams[input.Lead().index];
  const AVRational rate =
      stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return std::nullopt;
  const Deadline giveUp = openLimitMs > 0 ? Deadline(std::chrono::milliseconds(openLimitMs / 2)) : Deadline::Never();
  std::optional<BareStreamPictures> found =
      CountBarePictures(path, h264 ? BareCoding::kH264 : BareCoding::kHevc, abort, giveUp);
  if (!found || found->pictures <= 0) return std::nullopt;
  const AVRational frame = av_inv_q(rate);
  stream.duration = av_rescale_q(found->pictures, frame, stream.time_base);
  context.duration = av_rescale_q(found->pictures, frame, AV_TIME_BASE_Q);
  input.SetBareSeekPoints(found->seekPoints, av_rescale_q(1, frame, stream.time_base));
  return found;
}

bool MeasureEnds(DemuxerInput& input, std::u16string_view path, bool isCut, const AbortFlag& abort, int64_t limitMs) {
  SettleStampGrid(input, path, abort, limitMs);
  // The pictures at the start are read once for all: where the start shows is measured before the time code, which
  // needs only the first of them.
  HeadPictures head(input);
  bool read = MeasureHeldEnd(input, head);
  read = TagGroupTimecode(input, head) || read;
  if (ContainerOf(input.Context()).Is(Container::kProgramStream)) {
    read = true;
    MeasureShowingEnd(input, head);
  }
  MeasureMatroskaEnd(input, path);
  read = MeasureHeldSamples(input) || read;
  MeasureMxfHeldEnd(input, path, isCut, abort);
  return read;
}

void ExtendDurationFromStreams(AVFormatContext& context) {
  if (!(context.iformat->flags & AVFMT_TS_DISCONT)) return;
  Time duration = DurationOfFirstStream(context, true);
  if (duration <= 0) duration = DurationOfFirstStream(context, false);
  if (duration > 0) context.duration = std::max(context.duration, Time100nsToTimeBase(duration));
}

}  // namespace drevo
