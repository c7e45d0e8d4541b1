#include "objects/packer/receiver_side.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "media/format/audio_format.h"
#include "media/format/frame_duration.h"
#include "media/format/pixel_layout.h"
#include "media/format/video_format.h"
#include "objects/packer/frame_data.h"
#include "primitives/image/pixel/copy.h"
#include "primitives/vector/convert_samples.h"
#include "props/props.h"

namespace drevo {
namespace {

/// A longer frame's sound is mixed a piece of about this at a time, as each input's buffer holds only a few seconds.
constexpr Time kMixPiece = 15'000'000;
constexpr Time kOffsetJump = 20'000'000;       ///< A jump this far in the incoming times only moves the offset.
constexpr Time kShortestPicture = 20'000;      ///< A picture shorter than this gets the duration of its rate.
constexpr Time kDefaultDuration = 333'667;     ///< When it has none.
constexpr Time kAudioMasterGap = 800'000;      ///< The video gap of the audio-master path.
constexpr int64_t kDefaultMaxVideoGapMs = 80;  ///< "network.max_video_gap"

// The mix's time limits, by the main frame's flags; a live frame's is kLiveMixMs.
constexpr uint32_t kNoWaitMixMs = 10;
constexpr uint32_t kMixMs = 100;
/// How often a wait for sound that its input still brings asks again whether it does: the input may meanwhile have
/// read to its end without it.
constexpr uint32_t kOutlookRoundMs = 10;

bool HasVideoPart(const VideoFormatDesc& video) {
  if ((video.formatId & 0xFF) == eMVF_Disabled) return false;
  return video.formatId >= 1 || (video.width >= 1 && video.fourcc && video.height && video.rowBytes);
}

bool HasAudioPart(const AudioFormatDesc& audio) {
  return audio.channels >= 1 && audio.channels <= kMaxAudioChannels && audio.sampleRate >= kMinSampleRate;
}

std::u16string NameOf(const char16_t* name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

/// A frame as it is read and changed on its way through.
struct ReceiverSide::Frame : MediaFrameData {
  explicit Frame(IPlatformMediaFrame* frame) : MediaFrameData(*frame), object(frame), sentStart(time.start) {}

  IPlatformMediaFrame* object;
  const Time sentStart;               ///< As the sender timed it, before the frame is placed on the output time line.
  std::vector<int32_t> integerAudio;  ///< Float audio, as 32-bit integers.
  std::vector<uint8_t> mixed;         ///< The sound of a frame that was mixed in pieces.
};

HRESULT ReceiverSide::SetInputFormat(const char16_t* name, const FormatDescriptor* format) {
  if (!format) return E_POINTER;
  // An announced picture that no record describes would label every frame passed through with it.
  if (HasVideoPart(format->video) && !IsValidVideoRequest(format->video)) return E_INVALIDARG;
  return RecordFormat(name, *format);
}

HRESULT ReceiverSide::RecordFormat(const char16_t* name, const FormatDescriptor& format) {
  const std::u16string key = NameOf(name);
  const std::scoped_lock lock(mutex_);
  if (HasVideoPart(format.video)) {
    bool isMain = key == mainVideoName_;
    if (!mainVideoName_.empty() && !isMain) {
      if (!secondVideoName_.empty() && key != secondVideoName_) return E_UNEXPECTED;
      if (secondVideoName_.empty()) {
        secondVideoName_ = key;
        pairParked_.Reset();
        pairFree_.Set();
      }
    } else if (mainVideoName_.empty()) {
      mainVideoName_ = mainName_ = key;
      isMain = true;
    }
    if (isMain) {
      stored_.video = format.video;
      std::copy(std::begin(format.platformData), std::end(format.platformData), stored_.platformData);
    }
  }
  if (HasAudioPart(format.audio) && IsValidSampleBits(format.audio.bitsPerSample)) {
    const HRESULT result = inputs_.SetInputAudioFormat(key, &format.audio);
    if (Failed(result)) return kErrUnsupportedFormat;
    if (mainName_.empty()) mainName_ = key;
    if (result == S_OK) stored_.audio = inputs_.GetCombinedFormat();
  }
  return S_OK;
}

bool ReceiverSide::IsFlushing() const { return flush_.IsSet() || packer_.IsFlushing(); }

bool ReceiverSide::IsActive() const {
  const size_t inputs = inputs_.Count();
  const std::scoped_lock lock(mutex_);
  if (!secondVideoName_.empty()) return true;
  return inputs > 1 || (packer_.PacksSingleInput() && inputs >= 1 && !mainVideoName_.empty());
}

FormatDescriptor ReceiverSide::GetFormat() const {
  const std::scoped_lock lock(mutex_);
  return stored_;
}

HRESULT ReceiverSide::ReceiveFrame(const char16_t* name, IUnknown* sender, IPlatformMediaFrame* object) {
  if (!object) return E_INVALIDARG;
  if (packer_.IsStopped()) return kErrNotRunning;
  const Packer::Epoch epoch = packer_.CurrentEpoch();
  Frame frame(object);
  if (const HRESULT result = RecordFormat(name, frame.format); Failed(result)) return result;
  if (!frame.HasAudio() && !frame.HasVideo()) return S_OK;
  if (!IsActive()) return PassThrough(sender, object, epoch);

  const std::u16string key = NameOf(name);
  if ((frame.time.flags & kFrameLive) && Get(options_, u"network.audio_master", false)) {
    return ReceiveAudioMaster(key, sender, frame, epoch);
  }
  Pairing pairing = Pairing::kNone;
  bool isMain;
  {
    const std::scoped_lock lock(mutex_);
    isMain = key == mainName_;
    if (frame.HasVideo() && !secondVideoName_.empty()) {
      pairing = key == secondVideoName_ ? Pairing::kSecond : Pairing::kFirst;
    }
  }
  // What the audio push answers is the answer, unless the frame goes on.
  const HRESULT result = frame.HasAudio() ? PushAudio(key, frame) : S_OK;
  if (pairing == Pairing::kSecond) return ParkSecondPicture(object, epoch, result);
  if (!isMain) return result;
  return EmitMainFrame(sender, frame, pairing == Pairing::kFirst, epoch);
}

HRESULT ReceiverSide::PassThrough(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch) {
  // A frame of the old position must not pass while a seek flushes, or a capture would take it.
  if (IsFlushing()) return S_FALSE;
  const FormatDescriptor stored = GetFormat();
  frame->SetFormat(&stored);
  return sink_->DeliverFrame(sender, frame, epoch);
}

HRESULT ReceiverSide::PushAudio(const std::u16string& name, Frame& frame) {
  AudioFormatDesc format = frame.format.audio;
  const uint8_t* data = frame.audio;
  if (format.bitsPerSample == kFloatSamples) {
    // The rings and the mix keep integers: a float block is taken as 32-bit samples.
    frame.integerAudio.resize(frame.audioBytes / 4);
    ConvertSamples_32f32s(reinterpret_cast<const float*>(frame.audio), frame.integerAudio.data(),
                          static_cast<int32_t>(frame.integerAudio.size()), RoundMode::kNearestEven, -31);
    data = reinterpret_cast<const uint8_t*>(frame.integerAudio.data());
    format.bitsPerSample = 32;
  }
  const AudioBlock block =
      InitAudioStreamInfo(format, data, static_cast<int32_t>(frame.audioBytes), frame.time.start, frame.time.flags);
  return inputs_.GetInput(name, true)->PushAudio(block, frame.time.flags & kFrameDiscontinuity, kNoTimeLimit);
}

HRESULT ReceiverSide::ParkSecondPicture(IPlatformMediaFrame* frame, Packer::Epoch epoch, HRESULT result) {
  FrameTimeRecord time;
  frame->GetTime(&time);
  {
    const std::scoped_lock lock(mutex_);
    if (mainResetDone_ && !(time.flags & kFrameDiscontinuity)) return S_FALSE;
  }
  if (WaitForAny({&flush_, &pairFree_}) == &flush_ || epoch != packer_.CurrentEpoch()) return S_FALSE;
  {
    const std::scoped_lock lock(mutex_);
    parked_ = frame;
    pairFree_.Reset();
    pairParked_.Set();
    mainResetDone_ = false;
  }
  WaitForAny({&flush_, &pairFree_});
  const std::scoped_lock lock(mutex_);
  if (parked_.Get() == frame) parked_.Reset();
  pairFree_.Set();
  pairParked_.Reset();
  return result;
}

HRESULT ReceiverSide::EmitMainFrame(IUnknown* sender, Frame& frame, bool firstPicture, Packer::Epoch epoch) {
  {
    const std::scoped_lock lock(mutex_);
    if (std::exchange(carryDiscontinuity_, false)) frame.time.flags |= kFrameDiscontinuity;
  }
  const auto drop = [&] {
    const std::scoped_lock lock(mutex_);
    if (frame.time.flags & kFrameDiscontinuity) carryDiscontinuity_ = true;
    return S_FALSE;
  };
  if (flush_.IsSet() || epoch != packer_.CurrentEpoch()) return drop();
  {
    const bool keepsStart = sink_ && sink_->KeepsOwnStarts();
    const std::scoped_lock lock(mutex_);
    const int64_t gapMs = Get(options_, u"network.max_video_gap", kDefaultMaxVideoGapMs);
    PlaceOnTimeline(frame, gapMs * kMillisecond, keepsStart);
  }
  if (frame.time.stop - frame.time.start <= 0 || !MixAudio(frame)) return drop();

  if (firstPicture) {
    CEvent* const woken = WaitForAny({&flush_, &pairParked_, &pairEnded_});
    if (woken == &flush_) {
      pairFree_.Set();
      pairParked_.Reset();
      return drop();
    }
    if (woken == &pairParked_) TakeSecondPicture(frame);
  }
  frame.object->SetFormat(&frame.format);
  frame.object->SetTime(&frame.time);
  {
    const std::scoped_lock lock(mutex_);
    if (frame.HasVideo()) lastVideo_ = frame.object;
  }
  return sink_->DeliverFrame(sender, frame.object, epoch);
}

void ReceiverSide::PlaceOnTimeline(Frame& frame, Time tolerance, bool keepsStart) {
  FrameTimeRecord& time = frame.time;
  if (keepsStart || time.flags & (kFrameDiscontinuity | kFrameNoWait)) {
    offset_ = 0;
  } else {
    const bool live = time.flags & kFrameLive;
    if (!live && std::abs(time.start + offset_ - expectedStart_) > kOffsetJump) offset_ = expectedStart_ - time.start;
    if (!live || std::abs(time.start - expectedStart_) < tolerance) {
      time.start = expectedStart_;
      time.stop += offset_;
    }
  }
  if (frame.HasVideo()) {
    if (time.stop < time.start + kShortestPicture) {
      time.stop = time.start + FrameRateToDuration(frame.format.video.rate, kDefaultDuration);
    }
  } else {
    const WaveFormat wave = AudioPropsToWaveFormat(frame.format.audio);
    time.stop = time.start + (wave.bytesPerSecond ? int64_t{frame.audioBytes} * kSecond / wave.bytesPerSecond : 0);
  }
  expectedStart_ = time.stop;
}

bool ReceiverSide::MixAudio(Frame& frame) {
  if (inputs_.Count() == 0) return true;  // a picture without any sound
  const uint32_t flags = frame.time.flags;
  uint32_t limit = flags & kFrameNoWait ? kNoWaitMixMs : flags & kFrameLive ? kLiveMixMs : kMixMs;
  // A picture given up for its sound would have the next one take its place.
  if (sink_) limit = std::clamp<uint32_t>(sink_->SoundPatienceMs(), limit, kNoTimeLimit - 1);
  // The sound of a picture that lasts longer than a piece is waited for as long as each piece lasts, as play in real
  // time would: the later sound comes only once the piece before it has made room for it in the buffers.
  if (frame.time.stop - frame.time.start >= kMixPiece) {
    limit = std::max<uint32_t>(limit, static_cast<uint32_t>(kMixPiece / kMillisecond));
  }
  AudioFormatDesc asked = frame.format.audio;
  if (asked.bitsPerSample == kFloatSamples) asked.bitsPerSample = 32;
  const Time shift = frame.time.start - frame.sentStart;
  // A frame gets all the sound of its own interval, however long it lasts: the pieces after the first go on from where
  // the one before ended.
  FrameTimeRecord piece = frame.time;
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;
  AudioFormatDesc format;
  for (;;) {
    // The last piece takes a short rest on, which would be too short to read.
    piece.stop = frame.time.stop - piece.start < kMixPiece * 3 / 2 ? frame.time.stop : piece.start + kMixPiece;
    format = asked;
    if (Failed(ReadPiece(piece, shift, data, bytes, format, limit))) return false;
    const bool last = piece.stop == frame.time.stop;
    if (last && piece.start == frame.time.start) break;
    if (data) frame.mixed.insert(frame.mixed.end(), data, data + bytes);
    if (last) {
      data = frame.mixed.data();
      bytes = static_cast<uint32_t>(frame.mixed.size());
      break;
    }
    piece.start = piece.stop;
    piece.flags &= ~kFrameDiscontinuity;
  }
  frame.format.audio = format;
  frame.object->SetAudio(bytes, data);
  return true;
}

HRESULT ReceiverSide::ReadPiece(const FrameTimeRecord& piece, Time shift, const uint8_t*& data, uint32_t& bytes,
                                AudioFormatDesc& format, uint32_t limitMs) {
  // Sound that comes late, as on a busy machine, is waited for as long as a live frame's; what the input lacks, for
  // the mix's own limit: sound that the input has handed on may still be on its way into the mix. Every input's sound
  // is waited for alike: the second track of a file comes from a decoder of its own, which may lag the first one's.
  const Deadline patience{std::chrono::milliseconds(std::max(limitMs, kLiveMixMs))};
  // Once the input tells nothing or lacks the sound, an input's read waits the mix's own limit, and that is its last.
  bool lastWait = false;
  const PackerInputs::SoundWait wait = [&](int32_t timedOut) -> std::optional<uint32_t> {
    if (timedOut == 0) lastWait = false;
    if (lastWait) return std::nullopt;
    const SoundOutlook outlook = sink_ ? sink_->SoundOutlookFor(piece.stop - shift) : SoundOutlook::kUnknown;
    if (outlook != SoundOutlook::kComing) {
      lastWait = true;
      return limitMs;
    }
    // A limit of 0 would take what there is: a wait that has run out ends as one that timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience.Remaining()).count();
    if (left <= 0) return std::nullopt;
    return static_cast<uint32_t>(std::min<int64_t>(left, kOutlookRoundMs));
  };
  return inputs_.ReadMixedAudio(piece, data, bytes, format, wait, &flush_);
}

void ReceiverSide::TakeSecondPicture(Frame& frame) {
  const std::scoped_lock lock(mutex_);
  const ComPtr<IPlatformMediaFrame> second = std::move(parked_);
  pairFree_.Set();
  pairParked_.Reset();
  if (!second) return;

  FormatDescriptor other;
  uint32_t otherBytes = 0;
  uint8_t* otherVideo = nullptr;
  second->GetData(nullptr, &other, nullptr, nullptr, &otherBytes, &otherVideo);
  VideoFormatDesc& first = frame.format.video;
  const uint32_t fourcc = first.fourcc;
  const int32_t doubledRow = GetRowBytes(fourcc, first.width * 2);
  if (fourcc != other.video.fourcc || IsPlanarVideoFormat(fourcc) || doubledRow > first.rowBytes) return;
  const int32_t leftRow = GetRowBytes(fourcc, first.width);
  first.width *= 2;
  first.layout3D = kLayoutSideBySide;
  if (!IsPackedVideoFormat(first) || !IsPackedVideoFormat(other.video) || !otherVideo || !frame.video) return;

  // The right eye goes into the right half of every row.
  const int32_t rowLength = std::min(GetRowBytes(fourcc, other.video.width), doubledRow - leftRow);
  if (rowLength <= 0 || other.video.rowBytes < rowLength || first.rowBytes <= 0) return;
  // Rows that would reach beyond either buffer are left out.
  const auto fitting = [&](int64_t bytes, int64_t offset, int64_t step) {
    return bytes < offset + rowLength ? 0 : (bytes - offset - rowLength) / step + 1;
  };
  const int64_t rows =
      std::min({int64_t{std::abs(first.height)}, int64_t{std::abs(other.video.height)},
                fitting(frame.videoBytes, leftRow, first.rowBytes), fitting(otherBytes, 0, other.video.rowBytes)});
  if (rows <= 0) return;
  CopyImage_8u_C1(otherVideo, other.video.rowBytes, frame.video + leftRow, first.rowBytes,
                  {rowLength, static_cast<int32_t>(rows)});
}

HRESULT ReceiverSide::ReceiveAudioMaster(const std::u16string& name, IUnknown* sender, Frame& frame,
                                         Packer::Epoch epoch) {
  if (frame.HasVideo() && !frame.HasAudio()) {
    const std::scoped_lock lock(mutex_);
    lastVideo_ = frame.object;
    return S_OK;
  }
  PushAudio(name, frame);
  if (flush_.IsSet() || epoch != packer_.CurrentEpoch()) return S_FALSE;
  ComPtr<IPlatformMediaFrame> emitted = frame.object;
  {
    const std::scoped_lock lock(mutex_);
    PlaceOnTimeline(frame, kAudioMasterGap);
    if (!frame.HasVideo() && lastVideo_) {
      ComPtr<IPlatformMediaFrame> copy;
      if (Succeeded(lastVideo_->Clone(copy.Put(), 2, 0)) && copy) {
        FormatDescriptor copied;
        copy->GetFormat(&copied);
        frame.format.video = copied.video;
        if (copy.Get() != frame.object) emitted = std::move(copy);
      }
    }
  }
  if (frame.time.stop - frame.time.start <= 0) return S_FALSE;
  frame.object = emitted.Get();
  if (!MixAudio(frame)) return S_FALSE;
  frame.object->SetFormat(&frame.format);
  frame.object->SetTime(&frame.time);
  return sink_->DeliverFrame(sender, frame.object, epoch);
}

HRESULT ReceiverSide::ReceiveStreamEnd(const char16_t* name, IUnknown* sender, uint32_t flags) {
  if (packer_.IsStopped()) return kErrNotRunning;
  // Taken before the checks of a flush, as for a frame: one that begins after them makes the end stale.
  const Packer::Epoch epoch = packer_.CurrentEpoch();
  const std::u16string key = NameOf(name);
  if (IsActive() && !key.empty()) {
    {
      const std::scoped_lock lock(mutex_);
      if (key != mainName_) {
        // A second picture that ends first must not hold up the main one for ever.
        if (key == secondVideoName_ && stoppings_ == 0) pairEnded_.Set();
        inputs_.MarkInputEnded(key);
        return S_FALSE;
      }
      // During a flush, an end is that of the old position.
      if (IsFlushing() || std::exchange(streamEndForwarded_, true)) return S_OK;
    }
    if (IsFlushing()) return S_OK;
    sink_->OnStreamEnd(sender, flags, epoch);
    return S_OK;
  }
  return IsFlushing() ? S_OK : sink_->OnStreamEnd(sender, flags, epoch);
}

HRESULT ReceiverSide::ReceiveReset(const char16_t* name, IUnknown* /*sender*/, uint32_t flag) {
  const bool begin = flag == kResetBeginFlush;
  if (!IsActive()) {
    begin ? FlushBegins() : flush_.Reset();
    packer_.Reset(flag);
    return S_OK;
  }
  const std::u16string key = NameOf(name);
  inputs_.ResetInputs(name ? std::optional<std::u16string_view>(key) : std::nullopt, begin);
  {
    const std::scoped_lock lock(mutex_);
    if (name && key != mainName_) return S_OK;
    if (begin) streamEndForwarded_ = false;
  }
  if (begin) {
    FlushBegins();
  } else {
    flush_.Reset();
  }
  packer_.Reset(flag);
  const std::scoped_lock lock(mutex_);
  mainResetDone_ = true;
  return S_OK;
}

void ReceiverSide::FlushBegins() {
  flush_.Set();
  pairEnded_.Reset();
  const std::scoped_lock lock(mutex_);
  carryDiscontinuity_ = false;
}

void ReceiverSide::Resume() {
  inputs_.ClearEnded();
  pairEnded_.Reset();
  const std::scoped_lock lock(mutex_);
  streamEndForwarded_ = false;
}

void ReceiverSide::Clear() {
  flush_.Set();
  inputs_.ResetInputs(std::nullopt, true);
  inputs_.RemoveAll();
  const std::scoped_lock lock(mutex_);
  mainVideoName_.clear();
  mainName_.clear();
  secondVideoName_.clear();
  stored_ = {};
  streamEndForwarded_ = mainResetDone_ = carryDiscontinuity_ = false;
  expectedStart_ = offset_ = 0;
  lastVideo_.Reset();
  parked_.Reset();
  pairParked_.Reset();
  pairFree_.Set();
  pairEnded_.Reset();
}

}  // namespace drevo
