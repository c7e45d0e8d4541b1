#include "reader/tracks/track_opener.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>

#include "core/text/strings.h"
#include "core/time/seconds.h"
#include "core/time/timecode.h"
#include "media/format/frame_duration.h"
#include "platform/text/format.h"
#include "props/props.h"
#include "reader/sources/context_factory.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/tracks/file_info.h"
#include "reader/tracks/track_selection.h"

namespace drevo {
namespace {

std::span<AVStream* const> StreamsOf(const AVFormatContextFFM& source) {
  return {source.Get()->streams, source.Get()->nb_streams};
}

bool IsMultiChannel(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->ch_layout.nb_channels > 1;
}

/// "name" for 0, else "name.1" and so on.
std::u16string Numbered(std::u16string_view name, int number) {
  return std::u16string(name) + (number > 0 ? FormatWide(".%d", number) : u"");
}

/// "1, 3, 4".
template <class T>
std::u16string StreamIndexes(std::span<const T> tracks) {
  std::vector<int32_t> indexes;
  for (const T& track : tracks) indexes.push_back(track.stream);
  return FormatIntList(indexes);
}

/// Why no decoder reads the pictures of `codec`, in the words of "info".
std::u16string UnreadablePictureReason(const AVCodecParameters& codec) {
  const char* name = avcodec_get_name(codec.codec_id);
  if (codec.codec_id == AV_CODEC_ID_NONE) return u"no codec is known for these pictures";
  if (!avcodec_find_decoder(codec.codec_id)) return FormatWide("no decoder reads %s", name);
  if (codec.codec_id == AV_CODEC_ID_RAWVIDEO && codec.format == AV_PIX_FMT_NONE) {
    return u"uncompressed pictures of a layout that is not known";
  }
  return FormatWide("the decoder of %s does not open", name);
}

/// Opens a holder on the stream and gives it a queue; nothing when its decoder does not open, and then `outOfMemory`
/// is set where memory is what it lacked. It runs outside the lock of OpenAbort::Publish, which would hold up an abort
/// for as long as a decoder takes to open (its threads to start, FFmpeg's lock of its codecs to come free): the holder
/// publishes what its decoder found when the open publishes.
template <class Holder>
std::optional<Track<Holder>> OpenTrack(const ComPtr<MActiveSplitter>& splitter, const AVStream& stream,
                                       const XMLNodePtr& options, int tag, bool& outOfMemory) {
  const ComPtr<Holder> holder = Holder::Create();
  if (const HRESULT result = holder->Open(splitter->GetFormatContext(), stream.index, options, tag); Failed(result)) {
    outOfMemory = outOfMemory || result == E_OUTOFMEMORY;
    return std::nullopt;
  }
  splitter->EnableStream(stream.index, tag);
  return Track<Holder>{holder, splitter, stream.index};
}

/// What the decoders of `tracks` found, for the options.
template <class T>
void PublishOpens(std::span<const T> tracks) {
  for (const T& track : tracks) track.holder->PublishOpen();
}

/// Walks the streams of the main source. Each Take answers whether the stream's packets are needed.
class MainSourceOpener {
 public:
  MainSourceOpener(ComPtr<MActiveSplitter> splitter, const XMLNodePtr& options, TrackSet& tracks, OpenAbort& abort)
      : splitter_(std::move(splitter)),
        abort_(abort),
        source_(*tracks.source),
        options_(options),
        tracks_(tracks),
        selection_(SelectTracks(*source_.Get(), options)),
        allMono_(std::ranges::none_of(StreamsOf(source_), IsMultiChannel)) {
    // Mono streams are the channels of one track.
    if (allMono_ && !selection_.audio.WantsNone()) selection_.audio.ordinals.clear();
  }

  HRESULT Open() {
    for (AVStream* stream : StreamsOf(source_)) {
      stream->discard = selection_.IsInProgram(stream->index) && Take(*stream) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    if (abort_.Flag().IsSet()) return E_ABORT;
    // A track that memory kept from opening is not one that the source lacks: the open is not whole.
    if (outOfMemory_) return E_OUTOFMEMORY;
    if (lastVideoFailed_ && Get(options_, u"stravex", false)) return kErrNoDecoder;
    if (!abort_.Publish([this] { Publish(); })) return E_ABORT;
    for (VideoTrack& track : tracks_.video) {
      SetStartTimecode(track);
      track.holder->SetPremultipliesPng(HoldsImages(*source_.Get()));
    }
    return S_OK;
  }

 private:
  bool Take(AVStream& stream) {
    if (IsDataOrCaptionStream(stream)) return true;
    switch (stream.codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO: return TakeVideo(stream);
      case AVMEDIA_TYPE_AUDIO: return TakeAudio(stream);
      case AVMEDIA_TYPE_SUBTITLE: return TakeSubtitles(stream);
      default: return false;
    }
  }

  bool TakeVideo(AVStream& stream) {
    const bool attached = stream.disposition & AV_DISPOSITION_ATTACHED_PIC;
    if (attached && CountStreamsOfType(*source_.Get(), AVMEDIA_TYPE_VIDEO) > 1) return false;
    if (!selection_.video.Wants(videoOrdinal_)) return Pass(videoOrdinal_);

    auto track = OpenTrack<MVideoDecoder>(splitter_, stream, options_, videoOrdinal_, outOfMemory_);
    lastVideoFailed_ = !track;
    if (!track && !attached) {
      unreadable_.push_back({stream.index, UnreadablePictureReason(*stream.codecpar)});
      tracks_.hasUnreadablePicture = true;
    }
    if (!track) return false;
    if (const double rate = Get(options_, u"override_fps", 0.0); rate != 0) {
      stream.time_base = FrameRateToRational(rate);
      source_.SetCodecTiming(stream, {stream.time_base});
    }
    tracks_.video.emplace_back(*std::move(track));
    ++videoOrdinal_;
    return true;
  }

  bool TakeAudio(const AVStream& stream) {
    if (!selection_.audio.Wants(audioOrdinal_)) return Pass(audioOrdinal_);
    auto track = OpenTrack<MAudioDecoder>(splitter_, stream, options_, audioOrdinal_, outOfMemory_);
    if (!track) return false;
    tracks_.audio.emplace_back(*std::move(track));
    if (!allMono_) ++audioOrdinal_;
    return true;
  }

  bool TakeSubtitles(const AVStream& stream) {
    if (!selection_.subtitles.Wants(subtitleOrdinal_)) return Pass(subtitleOrdinal_);
    auto track = OpenTrack<MSubtitleDecoder>(splitter_, stream, options_, subtitleOrdinal_, outOfMemory_);
    if (!track) return false;
    tracks_.subtitles.emplace_back(*std::move(track));
    ++subtitleOrdinal_;
    return true;
  }

  /// A stream that is not wanted still uses up its ordinal; one that fails to open does not.
  static bool Pass(int& ordinal) {
    ++ordinal;
    return false;
  }

  void Publish() const {
    PublishOpens<VideoTrack>(tracks_.video);
    PublishOpens<AudioTrack>(tracks_.audio);
    PublishOpens<SubtitleTrack>(tracks_.subtitles);
    const XMLNodePtr info = GetOrCreateNode(options_, u"info");
    Set(info, u"audio_tracks", selection_.audio.count);
    Set(info, u"audio_track.used", StreamIndexes<AudioTrack>(tracks_.audio));
    Set(info, u"video_tracks", selection_.video.count);
    Set(info, u"video_track.used", StreamIndexes<VideoTrack>(tracks_.video));
    Set(info, u"subtitle_tracks", selection_.subtitles.count);
    Set(info, u"subtitle_track.used", StreamIndexes<SubtitleTrack>(tracks_.subtitles));
    Set(info, u"context_type", ContextKindName(splitter_->GetContextKind()));
    PublishFileInfo(source_, info);
    if (splitter_->IsLive()) Set(info, u"network", true);
    for (const auto& [index, reason] : unreadable_) {
      const auto before = std::ranges::count_if(StreamsOf(source_).first(index), [](const AVStream* stream) {
        return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      });
      Set(info, FormatWide("video.%d::unsupported", static_cast<int>(before)), reason);
    }
  }

  void SetStartTimecode(VideoTrack& track) const {
    const std::u16string option = Get(options_, u"start_timecode", u"");
    const std::u16string text = option.empty() ? Get(options_, u"info::start_timecode", u"") : option;
    if (text.empty()) return;
    const double rate = kSecond / track.holder->GetFrameDuration();
    splitter_->Captions().SetStartTimecode(ParseTimecode(text, rate));
    track.holder->SetStartTimecode(ChooseStartTimecode(option, text, rate));
  }

  const ComPtr<MActiveSplitter> splitter_;
  OpenAbort& abort_;
  AVFormatContextFFM& source_;
  const XMLNodePtr& options_;
  TrackSet& tracks_;
  TrackSelection selection_;
  const bool allMono_;
  int videoOrdinal_ = 0;
  int audioOrdinal_ = 0;
  int subtitleOrdinal_ = 0;
  bool lastVideoFailed_ = false;
  bool outOfMemory_ = false;  ///< Where a track's decoder found no memory to open.
  /// The picture streams that were asked for and that no decoder reads, with the reason.
  std::vector<std::pair<int, std::u16string>> unreadable_;
};

/// The sound of an external source, opened before anything of it is published.
struct ExternalSound {
  ComPtr<MActiveSplitter> splitter;
  std::vector<AudioTrack> audio;
  double offset = 0;
  bool outOfMemory = false;  ///< Where a track's decoder found no memory to open.
};

/// `firstTag` is the tag of its first track, which also names that track's time offset.
ExternalSound OpenExternalSource(ComPtr<MActiveSplitter> splitter, int number, int firstTag,
                                 const XMLNodePtr& options) {
  ExternalSound sound{.splitter = std::move(splitter),
                      .offset = Get(options, Numbered(u"external_audio_offset", number), 0.0)};
  const ComPtr<AVFormatContextFFM> source = sound.splitter->GetFormatContext();
  const TrackList wanted = ParseTrackList(Get(options, Numbered(u"external_audio_track", number), u"0"),
                                          CountStreamsOfType(*source->Get(), AVMEDIA_TYPE_AUDIO));
  for (int ordinal = 0; AVStream * stream : StreamsOf(*source)) {
    stream->discard = AVDISCARD_ALL;
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (!wanted.Wants(ordinal)) {
      ++ordinal;
    } else if (auto track =
                   OpenTrack<MAudioDecoder>(sound.splitter, *stream, options, firstTag + ordinal, sound.outOfMemory)) {
      // The sources share their tags, so the option alone would give each the offset of the one before.
      if (sound.offset != 0 || number > 0) track->holder->SetTimeOffset(SecondsToTime(sound.offset));
      stream->discard = AVDISCARD_DEFAULT;
      sound.audio.emplace_back(*std::move(track));
      if (IsMultiChannel(stream)) ++ordinal;
    }
  }
  return sound;
}

/// Adds the sound to the tracks, and its offset and its information to the options that the open shares.
void PublishExternalSource(ExternalSound sound, int number, int firstTag, const XMLNodePtr& options, TrackSet& tracks) {
  if (sound.offset != 0) Set(options, Numbered(u"time_offset.audio", firstTag), sound.offset);
  PublishOpens<AudioTrack>(sound.audio);
  const XMLNodePtr info = GetOrCreateNode(options, Numbered(u"info::external_audio", number));
  PublishFileInfo(*sound.splitter->GetFormatContext(), info);
  Set(info, u"audio_track.used", StreamIndexes<AudioTrack>(sound.audio));
  std::ranges::move(sound.audio, std::back_inserter(tracks.audio));
  tracks.splitters.push_back(std::move(sound.splitter));
}

}  // namespace

HRESULT OpenTracks(ComPtr<MContextBase> context, const XMLNodePtr& options, TrackSet& tracks, OpenAbort& abort) {
  tracks.source = context->GetFormatContext();
  if (!tracks.source || !tracks.source->Get()) return E_NOTIMPL;
  for (const AVStream* stream : StreamsOf(*tracks.source)) {
    tracks.streams.push_back(stream);
    if (tracks.pictureDuration == 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      tracks.pictureDuration = FrameRateToExactDuration(tracks.source->DetectFrameRate(*stream), 40 * kMillisecond);
    }
  }
  tracks.splitters = {MakeCounted<MActiveSplitter>(std::move(context), options)};
  // The choice of the tracks publishes the programs.
  std::optional<MainSourceOpener> opener;
  const bool begun = abort.Publish([&] {
    tracks.splitters.front()->PublishLimits();
    opener.emplace(tracks.splitters.front(), options, tracks, abort);
  });
  if (!begun) return E_ABORT;
  return opener->Open();
}

HRESULT OpenExternalAudio(const XMLNodePtr& options, OpenAbort& abort, TrackSet& tracks) {
  const int firstTag = tracks.audio.empty() ? 0 : tracks.audio.back().holder->GetTag() + 1;
  for (int number = 0;; ++number) {
    const std::u16string name = Get(options, Numbered(u"external_audio", number), u"");
    if (name.empty()) return S_OK;
    // Options of its own keep its levels and bit rates out of the main source's.
    const XMLNodePtr ownOptions = CreateNode(u"ext-audio");
    ComPtr<MContextBase> context;
    const HRESULT opened = CreateContext(name, ownOptions, abort, context);
    if (abort.Flag().IsSet()) return E_ABORT;
    // A source that cannot be opened is left out, but not one that memory kept from opening.
    if (opened == E_OUTOFMEMORY) return opened;
    if (Failed(opened) || !context->GetFormatContext()) continue;
    const auto splitter = MakeCounted<MActiveSplitter>(std::move(context), ownOptions);
    splitter->PublishLimits();
    ExternalSound sound = OpenExternalSource(splitter, number, firstTag, options);
    if (sound.outOfMemory) return E_OUTOFMEMORY;
    if (!abort.Publish([&] { PublishExternalSource(std::move(sound), number, firstTag, options, tracks); })) {
      return E_ABORT;
    }
  }
}

}  // namespace drevo
