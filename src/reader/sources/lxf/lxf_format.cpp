#include "reader/sources/lxf/lxf_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "captions/data/caption_data.h"
#include "captions/data/line21.h"
#include "decoders/mpeg2/headers.h"
#include "media/ffmpeg/owners.h"
#include "platform/com/errors.h"
#include "reader/sources/lxf/lxf_headers.h"

namespace drevo {
namespace {

enum StreamIndex { kVideoStream, kAudioStream, kCaptionStream };

constexpr int32_t kLargestAudioData = 480'480;
constexpr int32_t kLargestVbiData = 480'452;
/// The length is that of the last video packet within this many bytes of the end.
constexpr int64_t kTailBytes = 2 << 20;
/// Within this many packets of the start the frame rate and the audio format show, if they ever do.
constexpr int kOpeningPackets = 64;

/// A packet header, and where its ident lies in the file.
struct Located : LxfPacketHeader {
  int64_t position = 0;
};

/// Interleaves tracks of `trackSize` bytes into `channels` channels: missing tracks are silent, extra ones dropped.
void LxfDeplanarize(std::span<const uint8_t> tracks, size_t trackSize, size_t sampleBytes, size_t channels,
                    uint8_t* interleaved) {
  std::fill_n(interleaved, channels * trackSize, 0);
  for (size_t channel = 0; channel < channels && (channel + 1) * trackSize <= tracks.size(); ++channel) {
    for (size_t sample = 0; sample < trackSize / sampleBytes; ++sample) {
      std::memcpy(interleaved + (sample * channels + channel) * sampleBytes,
                  &tracks[channel * trackSize + sample * sampleBytes], sampleBytes);
    }
  }
}

/// Every function answers 0 or more, or an FFmpeg error.
class LxfDemuxer {
 public:
  explicit LxfDemuxer(AVFormatContext& context) : context_(context), io_(context.pb) {}

  int ReadHeader() {
    Located first;
    uint8_t data[kLxfFileHeader];
    if (const int result = NextHeader(first); result < 0) return result;
    if (first.dataSize != kLxfFileHeader) return AVERROR_INVALIDDATA;
    if (const int result = Read(data); result < 0) return result;
    AddStreams(LxfParseFileHeader(data));
    avio_skip(io_, first.extendedSize);
    firstPacket_ = avio_tell(io_);

    if (io_->seekable) {
      ScanOpening();
      ScanLength();
    }
    return MoveTo(firstPacket_);
  }

  int ReadPacket(AVPacket& packet) {
    if (caption_->data) {
      av_packet_move_ref(&packet, caption_.get());
      return 0;
    }
    Located header;
    do {
      avio_skip(io_, header.dataSize);
      if (const int result = NextHeader(header); result < 0) return result;
    } while (header.type > LxfPacketHeader::kAudio);

    Adopt(header);
    const int result = header.type == LxfPacketHeader::kVideo ? ReadVideo(header, packet) : ReadAudio(header, packet);
    if (result < 0) return result;
    const AVStream& stream = Stream(static_cast<int>(header.type));
    packet.stream_index = stream.index;
    packet.pts = packet.dts =
        header.timeInFrames ? av_rescale_q(header.time, Stream(kVideoStream).time_base, stream.time_base) : header.time;
    if (stream.index == kVideoStream && stampsDecodingOrder_) {
      // Each picture then shows when the one after it is decoded.
      packet.pts = AV_NOPTS_VALUE;
      packet.dts = av_sat_sub64(packet.dts, 1);
    }
    packet.pos = header.position;
    return 0;
  }

  /// Bisects the file for the last key picture at or before the time.
  int ReadSeek(int streamIndex, int64_t timestamp) {
    const int64_t target =
        av_rescale_q_rnd(timestamp, Stream(streamIndex).time_base, Stream(kVideoStream).time_base, AV_ROUND_DOWN);
    int64_t best = firstPacket_;
    for (int64_t low = firstPacket_, high = avio_size(io_); target > 0 && low < high;) {
      const int64_t middle = low + (high - low) / 2;
      const std::optional<Located> key = FindKeyPicture(middle, high);
      if (key && key->time <= target) {
        best = key->position;
        low = key->time == target ? high : best + 1;
      } else {
        high = middle;
      }
    }
    av_packet_unref(caption_.get());
    return MoveTo(best);
  }

 private:
  AVStream& Stream(int index) const { return *context_.streams[index]; }
  int MoveTo(int64_t position) const {
    return static_cast<int>(std::min<int64_t>(avio_seek(io_, position, SEEK_SET), 0));
  }

  int Read(std::span<uint8_t> bytes) const {
    if (bytes.empty()) return 0;
    const int count = avio_read(io_, bytes.data(), static_cast<int>(bytes.size()));
    return count < 0 ? count : count < std::ssize(bytes) ? AVERROR_EOF : 0;
  }

  /// Reads the next header whose ident lies before `limit`, wherever that is.
  int NextHeader(Located& header, int64_t limit = INT64_MAX) const {
    uint8_t bytes[kLxfMaxHeader];
    const std::span ident = std::span(bytes).first<sizeof kLxfIdent>();
    int64_t position = avio_tell(io_);
    if (const int result = Read(ident); result < 0) return result;
    for (; position < limit && !std::ranges::equal(ident, kLxfIdent); ++position) {
      std::shift_left(ident.begin(), ident.end(), 1);
      ident.back() = static_cast<uint8_t>(avio_r8(io_));
      if (avio_feof(io_)) return io_->error < 0 ? io_->error : AVERROR_EOF;
    }
    if (position >= limit) return AVERROR_EOF;

    const std::span start = std::span(bytes).first<kLxfHeaderStart>();
    if (const int result = Read(start.subspan(ident.size())); result < 0) return result;
    const std::optional<size_t> size = LxfHeaderSize(start);
    if (!size) return AVERROR_INVALIDDATA;
    const std::span whole = std::span(bytes).first(*size);
    if (const int result = Read(whole.subspan(start.size())); result < 0) return result;
    const std::optional<LxfPacketHeader> parsed = LxfParsePacketHeader(whole);
    if (!parsed) return AVERROR_INVALIDDATA;
    header = {*parsed, position};
    return 0;
  }

  /// Calls `visit` with each sound header between the two positions, until it answers false.
  template <class Visit>
  void Scan(int64_t from, int64_t limit, Visit visit) const {
    Located header;
    for (int result = MoveTo(from); result >= 0 || result == AVERROR_INVALIDDATA;) {
      result = NextHeader(header, limit);
      if (result < 0) continue;
      if (!visit(header)) return;
      avio_skip(io_, header.BytesBehind());
    }
  }

  std::optional<Located> FindKeyPicture(int64_t from, int64_t limit) const {
    std::optional<Located> key;
    Scan(from, limit, [&](const Located& header) {
      if (header.IsKeyPicture()) key = header;
      return !key;
    });
    return key;
  }

  AVStream& AddStream(AVMediaType type, AVRational timeBase) {
    AVStream* stream = avformat_new_stream(&context_, nullptr);
    if (!stream) throw std::bad_alloc();
    stream->codecpar->codec_type = type;
    stream->time_base = timeBase;
    stream->pts_wrap_bits = 64;
    return *stream;
  }

  void AddStreams(const LxfFileHeader& file) {
    AVStream& video = AddStream(AVMEDIA_TYPE_VIDEO, {1, 25});
    video.duration = file.frames;
    video.codecpar->codec_tag = file.codecTag;
    video.codecpar->codec_id = file.codec;
    video.codecpar->bit_rate = file.videoBitRate;

    AVCodecParameters& audio = *AddStream(AVMEDIA_TYPE_AUDIO, {1, kLxfSampleRate}).codecpar;
    audio.sample_rate = kLxfSampleRate;
    av_channel_layout_default(&audio.ch_layout, file.channels);

    AddStream(AVMEDIA_TYPE_SUBTITLE, video.time_base);
  }

  /// Takes what a packet's header tells about its stream.
  void Adopt(const LxfPacketHeader& header) const {
    // Other threads read these fields, so they are written only when they change.
    if (header.videoTimeBase.num != 0 && av_cmp_q(header.videoTimeBase, Stream(kVideoStream).time_base) != 0) {
      Stream(kVideoStream).time_base = Stream(kCaptionStream).time_base = header.videoTimeBase;
    }
    AVCodecParameters& audio = *Stream(kAudioStream).codecpar;
    if (header.audioCodec != AV_CODEC_ID_NONE && header.audioCodec != audio.codec_id) {
      audio.codec_id = header.audioCodec;
      audio.bits_per_coded_sample = header.sampleBits;
      audio.bit_rate = int64_t{header.sampleBits} * audio.ch_layout.nb_channels * kLxfSampleRate;
    }
  }

  void ScanOpening() {
    int packets = 0;
    int64_t lastPicture = INT64_MIN;
    bool alwaysRises = true;
    bool reorders = false;
    Scan(firstPacket_, INT64_MAX, [&](const Located& header) {
      Adopt(header);
      if (header.type == LxfPacketHeader::kVideo) {
        const bool rises = header.time > std::exchange(lastPicture, header.time);
        alwaysRises = alwaysRises && rises;
        reorders = reorders || header.IsBidirectional();
      }
      return ++packets < kOpeningPackets;
    });
    stampsDecodingOrder_ = reorders && alwaysRises;
    // Or FFmpeg would take the first picture's time for that at which it shows.
    if (reorders) Stream(kVideoStream).codecpar->video_delay = 1;
  }

  /// The file header's count is not to be trusted in a file that was cut short or is still being written: the length
  /// reaches as far as the pictures that the file holds whole.
  void ScanLength() const {
    AVStream& video = Stream(kVideoStream);
    const int64_t size = avio_size(io_);
    // Pictures stamped in the order they are decoded show, within their group, in the order of their temporal
    // references: the last to show may come before B pictures that the cut took.
    const AVCodecID codec = video.codecpar->codec_id;
    const bool byGroups = stampsDecodingOrder_ && (codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG1VIDEO);
    std::optional<int64_t> end;
    std::optional<int64_t> groupStart;
    std::optional<int64_t> groupEnd;
    Scan(std::max(size - kTailBytes, firstPacket_), size, [&](const Located& header) {
      // Here the header has been read, and what follows it is the rest of the packet.
      if (header.type != LxfPacketHeader::kVideo || avio_tell(io_) + header.BytesBehind() > size) return true;
      end = std::max(end.value_or(0), header.timeInFrames ? header.time + 1 : header.time);
      const std::optional<mpeg2::PictureOrder> order =
          byGroups && header.timeInFrames ? PictureOrderOf(header) : std::nullopt;
      if (order && order->beginsGroup) groupStart = header.time;
      if (order && groupStart) groupEnd = std::max(groupEnd.value_or(0), *groupStart + order->temporalReference + 1);
      return true;
    });
    if (groupEnd) end = groupEnd;
    if (end) video.duration = *end;
    video.duration = std::clamp<int64_t>(video.duration, 0, INT32_MAX);
    context_.duration = av_rescale_q(video.duration, video.time_base, AV_TIME_BASE_Q);
    if (context_.duration > 0) context_.bit_rate = av_rescale(size, 8 * AV_TIME_BASE, context_.duration);
  }

  /// Of the picture whose header has just been read; where the file was, it stays.
  std::optional<mpeg2::PictureOrder> PictureOrderOf(const LxfPacketHeader& header) const {
    // The headers that come before the first slice.
    constexpr int32_t kHeadBytes = 1024;
    const int64_t back = avio_tell(io_);
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp(header.dataSize, 0, kHeadBytes)));
    const bool read = avio_skip(io_, int64_t{header.vbiSize} + header.metadataSize) >= 0 && Read(head) >= 0;
    avio_seek(io_, back, SEEK_SET);
    return read ? mpeg2::FindPictureOrder(head) : std::nullopt;
  }

  int ReadVideo(const LxfPacketHeader& header, AVPacket& packet) {
    buffer_.resize(std::min(header.vbiSize, kLargestVbiData));
    if (const int result = Read(buffer_); result < 0) return result;
    avio_skip(io_, header.BytesBehind() - header.dataSize - std::ssize(buffer_));

    const int count = av_get_packet(io_, &packet, header.dataSize);
    if (count < header.dataSize) return count < 0 ? count : AVERROR_EOF;
    if (header.IsKeyPicture()) packet.flags |= AV_PKT_FLAG_KEY;
    return KeepCaption(buffer_, header.time);
  }

  /// Makes the packet that follows the picture: the CDP of the VBI data's ancillary packets or, where they hold none,
  /// one that carries what a line of standard definition holds on line 21.
  int KeepCaption(std::span<const uint8_t> vbi, int64_t time) {
    if (vbi.empty()) return 0;
    const std::span<const uint8_t> lines = vbi.subspan(std::min<size_t>((vbi[0] + 8) / 8 * 8, vbi.size()));
    std::span<const uint8_t> cdp = FindCdpAncPacket(lines);
    std::vector<uint8_t> line21;
    if (cdp.empty()) {
      const std::optional<MLine21Codec::BytePair> pair = MLine21Codec::DecodeLumaLine(lines);
      if (!pair) return 0;
      line21 = BuildCdp({(*pair)[0], (*pair)[1], kCc608Filler, kCc608Filler}, cdpCounter_++, CaptionFormat());
      cdp = line21;
    }
    if (cdp.size() < 3 || cdp[2] > cdp.size() || FindCdpCcData(cdp).empty()) return 0;

    const uint32_t box[] = {cdp[2] + 8u, MakeFourcc("ccdp")};
    if (const int result = av_new_packet(caption_.get(), static_cast<int>(box[0])); result < 0) return result;
    std::memcpy(caption_->data, box, sizeof box);
    std::memcpy(caption_->data + sizeof box, cdp.data(), cdp[2]);
    caption_->pts = caption_->dts = time;
    caption_->stream_index = kCaptionStream;
    return 0;
  }

  /// The broadcast format whose rate a CDP names, by the rate of the pictures.
  int32_t CaptionFormat() const {
    const AVRational rate = av_inv_q(Stream(kVideoStream).time_base);
    if (av_cmp_q(rate, {30000, 1001}) == 0) return eMVF_NTSC;
    if (av_cmp_q(rate, {60000, 1001}) == 0) return eMVF_HD720_5994p;
    return av_cmp_q(rate, {50, 1}) == 0 ? eMVF_HD720_50p : eMVF_PAL;
  }

  int ReadAudio(const LxfPacketHeader& header, AVPacket& packet) {
    if (std::max(header.dataSize, header.trackSize) > kLargestAudioData) return AVERROR_INVALIDDATA;
    buffer_.resize(header.dataSize);
    if (const int result = Read(buffer_); result < 0) return result;
    if (header.audioCodec == AV_CODEC_ID_NONE) return AVERROR_PATCHWELCOME;

    const int channels = Stream(kAudioStream).codecpar->ch_layout.nb_channels;
    if (const int result = av_new_packet(&packet, channels * header.trackSize); result < 0) return result;
    // The decoder of 20-bit samples takes whole tracks.
    const int unit = header.audioCodec == AV_CODEC_ID_PCM_LXF ? std::max(header.trackSize, 1) : header.sampleBits / 8;
    LxfDeplanarize(buffer_, header.trackSize, unit, channels, packet.data);
    return 0;
  }

  AVFormatContext& context_;
  AVIOContext* const io_;
  int64_t firstPacket_ = 0;
  /// The times count the pictures as they are stored, which is not the order in which they show.
  bool stampsDecodingOrder_ = false;
  std::vector<uint8_t> buffer_;
  const AVPacketPtr caption_ = MakeAVPacket();
  uint16_t cdpCounter_ = 0;
};

/// FFmpeg's private data is zeroed memory that holds just our pointer.
LxfDemuxer*& DemuxerOf(AVFormatContext* context) { return *static_cast<LxfDemuxer**>(context->priv_data); }

int LxfProbe(const AVProbeData* probe) {
  const bool matches =
      probe->buf_size >= std::ssize(kLxfIdent) && std::memcmp(probe->buf, kLxfIdent, sizeof kLxfIdent) == 0;
  return matches ? AVPROBE_SCORE_MAX : 0;
}

int LxfReadHeader(AVFormatContext* context) {
  return Guarded([context] {
    auto demuxer = std::make_unique<LxfDemuxer>(*context);
    const int result = demuxer->ReadHeader();
    // FFmpeg closes only what has opened.
    if (result >= 0) DemuxerOf(context) = demuxer.release();
    return result;
  });
}

int LxfReadPacket(AVFormatContext* context, AVPacket* packet) {
  return Guarded([=] { return DemuxerOf(context)->ReadPacket(*packet); });
}

int LxfReadSeek(AVFormatContext* context, int streamIndex, int64_t timestamp, int /*flags*/) {
  return DemuxerOf(context)->ReadSeek(streamIndex, timestamp);
}

int LxfReadClose(AVFormatContext* context) {
  std::unique_ptr<LxfDemuxer>(std::exchange(DemuxerOf(context), nullptr)).reset();
  return 0;
}

}  // namespace

const AVInputFormat& LxfInputFormat() {
  static const AVInputFormat kFormat = {.name = "lxf",
                                        .long_name = "VR native stream (LXF)",
                                        .flags = AVFMT_NOGENSEARCH,
                                        .priv_data_size = sizeof(LxfDemuxer*),
                                        .read_probe = LxfProbe,
                                        .read_header = LxfReadHeader,
                                        .read_packet = LxfReadPacket,
                                        .read_close = LxfReadClose,
                                        .read_seek = LxfReadSeek};
  return kFormat;
}

}  // namespace drevo
