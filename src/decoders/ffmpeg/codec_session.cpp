#include "decoders/ffmpeg/codec_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "decoders/bitstream/nal_units.h"
#include "decoders/ffmpeg/stream_repair.h"
#include "media/ffmpeg/decoded_frame.h"
#include "media/ffmpeg/startup.h"
#include "platform/com/module_lock.h"
#include "platform/sync/clock.h"

namespace drevo {
namespace {

constexpr int kOpenRounds = 10;
constexpr auto kOpenBackOff = 5ms;
constexpr int kAutomaticThreads = 0;

/// An error is about one packet, and the frames of others may wait behind it. This only bounds a decoder that is stuck.
constexpr int kMaxErrorsInARow = 64;

bool IsDry(int result) { return result == AVERROR(EAGAIN) || result == AVERROR_EOF; }

bool IsH264(const AVCodecContext& context) { return context.codec_id == AV_CODEC_ID_H264; }

/// Linear PCM and its companded forms, which FFmpeg decodes sample by sample: nothing of the packets before a flush
/// is left to shape the samples after it, so the decoder need not open again.
bool DecodesSampleBySample(AVCodecID codec) {
  static constexpr AVCodecID kCodecs[] = {
      AV_CODEC_ID_PCM_S8,           AV_CODEC_ID_PCM_U8,           AV_CODEC_ID_PCM_S16LE,
      AV_CODEC_ID_PCM_S16BE,        AV_CODEC_ID_PCM_U16LE,        AV_CODEC_ID_PCM_U16BE,
      AV_CODEC_ID_PCM_S24LE,        AV_CODEC_ID_PCM_S24BE,        AV_CODEC_ID_PCM_U24LE,
      AV_CODEC_ID_PCM_U24BE,        AV_CODEC_ID_PCM_S32LE,        AV_CODEC_ID_PCM_S32BE,
      AV_CODEC_ID_PCM_U32LE,        AV_CODEC_ID_PCM_U32BE,        AV_CODEC_ID_PCM_S64LE,
      AV_CODEC_ID_PCM_S64BE,        AV_CODEC_ID_PCM_F16LE,        AV_CODEC_ID_PCM_F24LE,
      AV_CODEC_ID_PCM_F32LE,        AV_CODEC_ID_PCM_F32BE,        AV_CODEC_ID_PCM_F64LE,
      AV_CODEC_ID_PCM_F64BE,        AV_CODEC_ID_PCM_S8_PLANAR,    AV_CODEC_ID_PCM_S16LE_PLANAR,
      AV_CODEC_ID_PCM_S16BE_PLANAR, AV_CODEC_ID_PCM_S24LE_PLANAR, AV_CODEC_ID_PCM_S32LE_PLANAR,
      AV_CODEC_ID_PCM_ALAW,         AV_CODEC_ID_PCM_MULAW,
  };
  return std::ranges::find(kCodecs, codec) != std::end(kCodecs);
}

/// Of the units of the stream's packets: 0 for start codes.
size_t LengthSizeOf(const AVCodecParameters& parameters) {
  if (parameters.extradata_size < 1 || parameters.extradata[0] != 1) return 0;
  const std::optional<NalConfiguration> record =
      ParseAvcC({parameters.extradata, static_cast<size_t>(parameters.extradata_size)});
  return record ? record->lengthSize : 0;
}

/// The first frame that LAME and other MP3 encoders write holds no sound but their header ("Xing" or "Info" where the
/// side information would begin, "VBRI" 32 bytes in). FFmpeg's MP3 demuxer takes it for the file's header and leaves
/// it out; copied into another container (GStreamer's parser keeps it), it stays a packet, stamped like the first frame
/// of sound, and would decode to a frame of silence that puts all the sound after it a frame late.
bool IsMp3HeaderFrame(const AVCodecContext& decoder, const AVPacket& packet) {
  constexpr int kVbriAt = 36;
  if (decoder.codec_id != AV_CODEC_ID_MP3 || !packet.data || packet.size < kVbriAt + 4) return false;
  const uint8_t* frame = packet.data;
  const bool layerThree = frame[0] == 0xff && (frame[1] & 0xe6) == 0xe2;
  if (!layerThree) return false;
  const bool mpeg1 = (frame[1] & 0x18) == 0x18;
  const bool mono = (frame[3] & 0xc0) == 0xc0;
  const bool crc = (frame[1] & 0x01) == 0;
  const int sideInformation = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const auto tagAt = [&](int at, std::string_view tag) {
    return at + static_cast<int>(tag.size()) <= packet.size &&
           std::string_view(reinterpret_cast<const char*>(frame + at), tag.size()) == tag;
  };
  const int xingAt = 4 + (crc ? 2 : 0) + sideInformation;
  return tagAt(xingAt, "Xing") || tagAt(xingAt, "Info") || tagAt(kVbriAt, "VBRI");
}

// FFmpeg's frame threads cannot let go of a context in which an allocation left a picture half made: a flush, and the
// free too, hand the pictures of the thread that decoded last to the first one, and end the process where one of them
// lacks its buffer. So such a context is kept as it is, its threads idle, for as long as the process lives, and the
// module with it, whose code its callbacks name. Each one holds its threads with their stacks, its tables and the
// pictures that they hold, and a process whose memory keeps running short would keep more and more of them until
// nothing else had room: so once a few are kept, decoders open without frame threads, whose contexts FFmpeg lets go
// however memory ran out.
class KeptContexts {
 public:
  /// Called from destructors: where the list has no room, the context is kept all the same, unlisted.
  static void Keep(AVCodecContextPtr context, std::unique_ptr<MemoryWords> words) noexcept {
    static std::mutex lock;
    static std::vector<std::pair<AVCodecContext*, MemoryWords*>> kept;
    static const ModuleLock module;
    const std::scoped_lock held(lock);
    ++count_;
    try {
      kept.emplace_back(context.release(), words.release());
    } catch (const std::bad_alloc&) {
    }
  }

  /// Whether a decoder may still open on frame threads. Those that are open when the last one that may be kept is
  /// kept may join it until their next flush, which lets their frame threads go.
  static bool LeaveRoom() { return count_.load(std::memory_order_relaxed) < kMost; }

 private:
  /// A kept context holds as many threads as FFmpeg gave it, each with its stack and the C library's heap that it took
  /// (16 threads and 1.1 GB of address space on 15 processors), and some 21 MB for H.264 of 160 by 120 pictures; more
  /// for larger ones. One is as many as a process can spare under a limit of its address space.
  static constexpr size_t kMost = 1;
  static inline std::atomic<size_t> count_ = 0;
};

/// Bounds a drain by units of a decoder that is stuck: H.264 holds back 16 pictures at most, and FFmpeg's threads are
/// fewer than the rest.
constexpr int kMostDrainUnits = 256;

/// Sends one of the stream's own units, as the context's turns have them. The units refer to no picture, and a decoder
/// that leaves out pictures that none refers to would pass them by: where a unit is to do something, it goes in with
/// `AVDISCARD_DEFAULT`. One that is only to take a turn, passed by with `AVDISCARD_NONREF`, costs no error.
int SendUnit(AVCodecContext& context, const AVPacket& unit, ThreadTurns& turns,
             AVDiscard unitDiscard = AVDISCARD_DEFAULT) {
  const AVDiscard discard = std::exchange(context.skip_frame, unitDiscard);
  const int sent = avcodec_send_packet(&context, &unit);
  context.skip_frame = discard;
  if (sent != AVERROR(ENOMEM)) turns.Took();
  return sent;
}

/// Takes every frame that is ready and throws it away. Whether FFmpeg gave out one or an error; `outOfMemory` where
/// it found no memory.
bool DropFrames(AVCodecContext& context, AVFrame& spare, bool& outOfMemory) {
  bool gave = false;
  for (int errors = 0; errors < kMaxErrorsInARow;) {
    const int result = avcodec_receive_frame(&context, &spare);
    if (IsDry(result)) break;
    if (result < 0) ++errors;
    outOfMemory = outOfMemory || result == AVERROR(ENOMEM);
    gave = true;
    av_frame_unref(&spare);
  }
  return gave;
}

/// Sends a unit, throwing away what comes out. True where FFmpeg or the C library on this thread said that memory ran
/// out; `gave` whether FFmpeg gave out a picture or an error.
bool SendUnitAndDrop(AVCodecContext& context, const AVPacket& unit, ThreadTurns& turns, AVFrame& spare, bool& gave) {
  errno = 0;
  const int sent = SendUnit(context, unit, turns);
  bool outOfMemory = sent == AVERROR(ENOMEM);
  gave = DropFrames(context, spare, outOfMemory) || sent < 0;
  return outOfMemory || errno == ENOMEM;
}

/// Brings the turn round to the first thread, throwing away the pictures that come out meanwhile, which the flush that
/// follows would throw away too. True where memory ran out, and the context is not to be flushed.
bool ReturnTurnToFirst(AVCodecContext& context, ThreadTurns& turns, AVFrame& spare) {
  bool gave = false;
  while (turns.WouldHandOver()) {
    if (SendUnitAndDrop(context, turns.Delimiter(), turns, spare, gave)) return true;
  }
  return false;
}

// FFmpeg's frame threads go on with the packets that they took after the call that gave them has returned: a drain
// waits until every thread is done, and what they say of memory is heard before a flush or a free. One whose turns are
// kept ends with the turn at its first thread, so that neither hands over. True where FFmpeg or the C library on this
// thread said that memory ran out.
bool SettleFrameThreads(AVCodecContext& context, ThreadTurns& turns) {
  if (context.active_thread_type != FF_THREAD_FRAME) return false;
  // Not thrown for: a context is let go in a destructor too.
  const AVFramePtr spare(av_frame_alloc());
  if (!spare) return true;
  if (turns.AreKept()) {
    const int64_t first = turns.Next();
    bool gave = false;
    for (int units = 0; units < kMostDrainUnits && !turns.DrainIsOver(first, gave); ++units) {
      if (SendUnitAndDrop(context, turns.EndOfSequence(), turns, *spare, gave)) return true;
    }
    return ReturnTurnToFirst(context, turns, *spare);
  }
  errno = 0;
  bool outOfMemory = avcodec_send_packet(&context, nullptr) == AVERROR(ENOMEM);
  DropFrames(context, *spare, outOfMemory);
  return outOfMemory || errno == ENOMEM;
}

/// Null where the context does not open; then `outOfMemory` is set where memory, or a thread that the system could not
/// start for want of it, is what it lacked.
AVCodecContextPtr TryOpen(const AVCodec& codec, const AVCodecParameters& parameters, AVRational timeBase,
                          const CodecSession::Configure& configure, bool threaded, MemoryWords& words,
                          bool& outOfMemory) {
  AVCodecContextPtr context = MakeCodecContext(&codec);
  if (avcodec_parameters_to_context(context.get(), &parameters) < 0) return nullptr;
  context->pkt_timebase = timeBase;
  context->thread_count = kAutomaticThreads;
  if (configure) configure(*context);
  if (!threaded) context->thread_count = 1;
  if (!KeptContexts::LeaveRoom()) context->thread_type &= ~FF_THREAD_FRAME;
  // A decoder whose buffers someone else provides, as the graphics adapter's, has its own opaque pointer.
  if (!context->opaque && context->get_buffer2 == avcodec_default_get_buffer2) words.WatchBuffers(*context);
  // Some of FFmpeg's decoders open all the same where memory for their tables ran out (AAC where its transforms could
  // not be set up), and call through what is missing at their first packet: the C library's word on this thread tells.
  errno = 0;
  const int opened = avcodec_open2(context.get(), &codec, nullptr);
  if (opened < 0 || errno == ENOMEM) {
    // FFmpeg answers a frame thread that it could not start with the system's word, EAGAIN.
    outOfMemory = outOfMemory || errno == ENOMEM || opened == AVERROR(ENOMEM) || opened == AVERROR(EAGAIN);
    return nullptr;
  }
  words.WatchThreads(*context);
  return context;
}

}  // namespace

HRESULT CodecSession::Open(const AVCodecParameters& parameters, AVRational timeBase, const Configure& configure) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (!codec) return kErrNoDecoder;

  const AVCodecParametersPtr completed = CloneCodecParameters(parameters);
  if (const HRESULT result = SetAVCIntraExtradata(*completed); Failed(result)) return result;

  // An open can fail for a passing want of threads or memory.
  bool outOfMemory = false;
  for (int round = 0; round < kOpenRounds; ++round) {
    if (round > 0) SleepFor(kOpenBackOff);
    const std::scoped_lock lock(CodecLock());
    for (const bool threaded : {true, false}) {
      auto words = std::make_unique<MemoryWords>();
      AVCodecContextPtr context = TryOpen(*codec, *completed, timeBase, configure, threaded, *words, outOfMemory);
      if (!context) continue;
      unitLengthSize_ = LengthSizeOf(*completed);
      turns_ = ThreadTurns::Of(*context, unitLengthSize_);
      context_ = std::move(context);
      words_ = std::move(words);
      unsound_ = false;
      opened_ = {CloneCodecParameters(*completed), timeBase, configure, threaded};
      chain_ = {};
      if (IsH264(*context_)) chain_.TakeHeader({completed->extradata, static_cast<size_t>(completed->extradata_size)});
      return S_OK;
    }
  }
  return outOfMemory ? E_OUTOFMEMORY : E_FAIL;
}

void CodecSession::Close() {
  if (!context_) return;
  ready_.clear();
  latestStamp_ = AV_NOPTS_VALUE;
  decodingStamps_ = true;
  lastFedStamp_ = AV_NOPTS_VALUE;
  untaken_ = {};
  leadingCut_ = 0;
  draining_ = started_ = fed_ = drainedOut_ = false;
  picturesInside_ = 0;
  LetGo(std::move(context_), std::move(words_), std::exchange(turns_, {}));
  unsound_ = false;
}

HRESULT CodecSession::TryDecodeVideo(const AVPacket& packet, AVFramePtr& frame) {
  const bool drains = !packet.data && packet.size == 0;
  bool sound = true;
  if (!drains) {
    sound = Feed(packet);
  } else if (ready_.empty()) {
    Drain(false);
  }

  if (std::exchange(outOfMemory_, false)) return E_OUTOFMEMORY;
  frame = TakeFrame();
  if (frame) return S_OK;
  if (drains) return kErrEndOfStream;
  return sound ? S_FALSE : E_FAIL;
}

HRESULT CodecSession::TryDecodeAudio(const AVPacket& packet, AVFramePtr& frame) {
  const bool sound = !ready_.empty() || Feed(packet);
  if (std::exchange(outOfMemory_, false)) return E_OUTOFMEMORY;
  frame = TakeFrame();
  if (!frame) return sound ? S_FALSE : E_FAIL;
  return ready_.empty() ? S_OK : kErrTryAgain;
}

AVFramePtr CodecSession::TakeFrame() {
  if (ready_.empty()) return nullptr;
  AVFramePtr frame = std::move(ready_.front());
  ready_.pop_front();
  return frame;
}

AVFramePtr CodecSession::DrainFrame() {
  if (ready_.empty()) Drain(false);
  return TakeFrame();
}

void CodecSession::Flush() {
  ready_.clear();
  picturesInside_ = 0;
  outOfMemory_ = false;
  latestStamp_ = AV_NOPTS_VALUE;
  untaken_ = {};
  lastFedStamp_ = AV_NOPTS_VALUE;
  corrupt_.clear();
  followsCorrupt_ = false;
  madeUp_.clear();
  awaited_.clear();
  fedStamps_.clear();
  lastOut_ = AV_NOPTS_VALUE;
  lostReferences_ = 0;
  lastDts_ = AV_NOPTS_VALUE;
  followsMarked_ = false;
  chain_.Restart();
  recoveryAt_.reset();
  referencesLost_ = false;
  leadingBefore_ = AV_NOPTS_VALUE;
  keyShown_ = false;
  // Only once memory has run short in the process: the drain waits for the pictures in flight, which a seek would
  // throw away (reverse play of H.264 on frame threads took a sixth longer for it).
  if (!IsUnsound() && fed_ && MemoryWords::HaveRunShort()) unsound_ = SettleFrameThreads(*context_, turns_);
  if (IsUnsound() || words_->SayRanOutBefore()) {
    Rebuild();
    return;
  }
  if (MustLetFrameThreadsGo() && Renew()) return;
  JudgeStampsAfresh();
  if (!std::exchange(fed_, false)) return;
  draining_ = started_ = drainedOut_ = false;
  // FFmpeg's audio decoders keep some of their state through a flush (AAC its window shapes), so that the first blocks
  // after it would differ from those of a decoder that starts there. They open again in a few tens of microseconds,
  // which a random frame of DV pays on top of a picture of a few hundred; PCM has no such state.
  const bool keepsState = !DecodesSampleBySample(context_->codec_id);
  if (context_->codec_type == AVMEDIA_TYPE_AUDIO && keepsState && Reopen()) return;
  if (IsH264(*context_)) context_->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  if (turns_.WouldHandOver()) {
    const AVFramePtr spare(av_frame_alloc());
    unsound_ = !spare || ReturnTurnToFirst(*context_, turns_, *spare);
    if (IsUnsound()) return Rebuild();
  }
  avcodec_flush_buffers(context_.get());
  turns_.Flushed();
  words_->Flushed();
  // What a frame thread found as the flush waited for it is heard now, and nothing that it cost comes out any more.
  if (IsUnsound()) Rebuild();
}

// FFmpeg's best guess of a frame's time takes the decoding time of the packet fed as the frame came out over the
// picture's own stamp once it has counted more stamps that ran backwards than decoding times that did, and its flush
// keeps that count. Behind a lost stretch the packet fed is pictures later than the one that comes out, which the guess
// would put in its place.
void CodecSession::JudgeStampsAfresh() {
  context_->pts_correction_num_faulty_pts = context_->pts_correction_num_faulty_dts = 0;
  context_->pts_correction_last_pts = context_->pts_correction_last_dts = INT64_MIN;
}

bool CodecSession::Reopen() {
  const std::scoped_lock lock(CodecLock());
  auto words = std::make_unique<MemoryWords>();
  bool outOfMemory = false;
  AVCodecContextPtr fresh = TryOpen(*context_->codec, *opened_.parameters, opened_.timeBase, opened_.configure,
                                    opened_.threaded, *words, outOfMemory);
  if (!fresh) return false;
  ThreadTurns turns = ThreadTurns::Of(*fresh, unitLengthSize_);
  LetGo(std::exchange(context_, std::move(fresh)), std::exchange(words_, std::move(words)),
        std::exchange(turns_, std::move(turns)));
  return true;
}

void CodecSession::LetGo(AVCodecContextPtr context, std::unique_ptr<MemoryWords> words, ThreadTurns turns) {
  if (!context) return;
  bool unsound = unsound_ || words->SayOutOfMemory() || words->SayRanOutBefore();
  if (!unsound) unsound = SettleFrameThreads(*context, turns) || words->SayOutOfMemory();
  if (unsound) MemoryWords::NoteRunShort();
  if (unsound && context->active_thread_type == FF_THREAD_FRAME) {
    return KeptContexts::Keep(std::move(context), std::move(words));
  }
  const std::scoped_lock lock(CodecLock());
  // With the turn at the first thread, the flush hands nothing over, and the free that follows a flush neither.
  if (turns.AreKept()) avcodec_flush_buffers(context.get());
  context.reset();
}

// A decoder that found no memory may have left a picture half made: FFmpeg's frame threads hand on what one thread
// decoded to the next, and end the process where a picture that they hold lacks its buffer, as at the next packet or
// flush. Nothing is asked of it any more; the one that takes its place starts as after a flush.
bool CodecSession::IsUnsound() {
  unsound_ = unsound_ || words_->SayOutOfMemory();
  if (unsound_) MemoryWords::NoteRunShort();
  return unsound_;
}

void CodecSession::Rebuild() {
  // Frame threads hand a picture that memory left half made from one thread to the next; without them a failure is
  // the packet's own.
  opened_.threaded = false;
  Renew();
}

// Once a context on frame threads has been kept, one that is still sound lets its threads go at its next flush, lest
// it be kept as well where memory runs short in it: a kept context holds each of its threads, with its stack and the C
// library's heap that the thread took, for as long as the process lives. A flush costs no picture, where a packet
// would cost those in flight, which memory that ran out in another reader is no reason to lose.
bool CodecSession::MustLetFrameThreadsGo() const {
  return context_->active_thread_type == FF_THREAD_FRAME && !KeptContexts::LeaveRoom();
}

bool CodecSession::Renew() {
  if (!Reopen()) return false;
  unsound_ = false;
  draining_ = started_ = fed_ = drainedOut_ = false;
  JudgeStampsAfresh();
  return true;
}

bool CodecSession::Feed(const AVPacket& packet) {
  lastFedWithheld_ = false;
  if (packet.size < 1) return true;  // FFmpeg would take it for a drain, or for an error.
  if (IsMp3HeaderFrame(*context_, packet)) return true;
  // A frame thread's word may come only now, after the pictures that it cost were due, where an answer told of none;
  // so is one that a drain or an emptying of the threads heard and no answer has told yet. Those that went in since the
  // last flush and have not been handed out go with the context, and so do the references of those that came out: the
  // fresh context that starts from this packet would pass by the pictures that refer to them, and the next to come out
  // would stand for theirs. A context that has given and holds nothing since the last flush costs nothing.
  const bool told = unsound_ && !outOfMemory_;
  if (IsUnsound()) {
    const bool costsPictures = !told && (picturesInside_ > 0 || !ready_.empty() || keyShown_);
    Flush();
    outOfMemory_ = costsPictures || unsound_;
    if (unsound_) return false;
  }
  if (draining_) {
    // A drain that was begun for the pictures wanted so far may be followed by play that goes on: the decoder gives
    // out all it still holds before the flush that lets it take packets again, which would lose them, and those
    // packets have been read.
    Drain(true);
    std::deque<AVFramePtr> held = std::move(ready_);
    Flush();
    ready_ = std::move(held);
  }

  fed_ = true;
  if (context_->codec_type == AVMEDIA_TYPE_VIDEO && decodingStamps_) {
    // Decoding times never fall. Stamps that do are the times at which the pictures show, which a demuxer that knows
    // no decoding times (Matroska's) gives as both: the decoder keeps them with its pictures. Taken in order instead,
    // they would go wrong wherever a packet gives no picture, as a picture of an open group does after a seek to its
    // key frame, whose stamp the key frame would take.
    const bool falls = lastFedStamp_ != AV_NOPTS_VALUE && packet.pts < lastFedStamp_;
    decodingStamps_ = packet.pts != AV_NOPTS_VALUE && packet.pts == packet.dts && !falls;
    lastFedStamp_ = packet.pts;
    if (!decodingStamps_) untaken_ = {};
  }
  RememberCorrupt(packet);
  if (IsH264(*context_)) {
    FollowReferences(packet);
  } else if (context_->codec_type == AVMEDIA_TYPE_VIDEO) {
    FollowLoss(packet);
  }
  // As `IsDamaged` will judge the picture: by the packet's number, or by its stamp.
  lastFedWithheld_ = (IsH264(*context_) && !madeUp_.empty() && madeUp_.back() == packetCount_) ||
                     (packet.pts != AV_NOPTS_VALUE && std::ranges::find(corrupt_, packet.pts) != corrupt_.end());
  errno = 0;
  const int sent = avcodec_send_packet(context_.get(), &packet);
  if (sent != AVERROR(ENOMEM)) turns_.Took();
  NoteResult(sent);
  if (sent == 0 && context_->codec_type == AVMEDIA_TYPE_VIDEO) ++picturesInside_;
  int errors = sent < 0 ? 1 : 0;
  // FFmpeg drops the pictures of packets that an edit leaves out, and so their stamps are none to take.
  const bool shows = !(packet.flags & AV_PKT_FLAG_DISCARD);
  if (errors == 0 && shows && decodingStamps_ && context_->codec_type == AVMEDIA_TYPE_VIDEO)
    untaken_.push({packet.pts, packet.duration});
  // A key frame that an edit leaves out never comes out, yet it is decoded, and the pictures after it that show have
  // their references. Those of an open group that refer to the group before show earlier still: the edit leaves them
  // out too.
  if (errors == 0 && !shows && (packet.flags & AV_PKT_FLAG_KEY)) started_ = true;
  while (errors < kMaxErrorsInARow) {
    const int result = Receive();
    if (IsDry(result)) break;
    if (result < 0) ++errors;
  }
  return errors == 0;
}

// A picture that the decoder had to make up in part, from others or from nothing, may pass for another one. So may a
// picture that comes out after one that shows later: the decoder held it back for want of the picture that was to
// follow it, and those that came out meanwhile have taken its place. Either place goes to the picture before, as for a
// picture that was lost.
bool CodecSession::IsDamaged(const AVFrame& frame) {
  if (frame.decode_error_flags != 0) return true;
  if (IsH264(*context_) && std::ranges::find(madeUp_, frame.reordered_opaque) != madeUp_.end()) return true;
  if (context_->codec_type != AVMEDIA_TYPE_VIDEO || frame.pts == AV_NOPTS_VALUE) return false;
  const bool late = latestStamp_ != AV_NOPTS_VALUE && frame.pts < latestStamp_;
  if (!late) latestStamp_ = frame.pts;
  // One left out for damage still took its place from those held back before it.
  return late || std::ranges::find(corrupt_, frame.pts) != corrupt_.end();
}

// The decoder tells of what it had to make up, but with frame threads its word may come after the picture has gone
// out. So the demuxer's word counts too: it marks the packets in which it found a stream broken off. A parser that cuts
// a stream into pictures anew, as FFmpeg's transport stream demuxer has it do, gives each picture the marks of the
// packet that it was reading when the picture ended, the one in which the next picture starts; so the picture after a
// marked one is damaged.
void CodecSession::RememberCorrupt(const AVPacket& packet) {
  constexpr size_t kRemembered = 64;
  if (context_->codec_type != AVMEDIA_TYPE_VIDEO) return;
  if (!std::exchange(followsCorrupt_, packet.flags & AV_PKT_FLAG_CORRUPT) || packet.pts == AV_NOPTS_VALUE) return;
  if (corrupt_.size() == kRemembered) corrupt_.pop_front();
  corrupt_.push_back(packet.pts);
}

// With frame threads, FFmpeg's H.264 decoder does not mark the pictures that it made up in part, nor does it on any
// thread those whose references were lost. It fills a lost reference with the latest one that it has, and decodes
// every picture that refers to it, or to one that is damaged, as though nothing were amiss. So a packet that is not
// whole is damaged, and so is one whose slices are not all there or whose picture refers to others where reference
// pictures are missing before it; after a reference picture that is damaged or missing, or a recovery point that states
// a broken link, every packet is, up to the next whole key frame or recovery point that the stream states, and behind
// one that is not an IDR picture, those that show before it. Each packet is numbered for the decoder to hand its number
// on to the picture that comes of it.
void CodecSession::FollowReferences(const AVPacket& packet) {
  constexpr int64_t kLongLoss = 3;
  const ByteSpan bytes(packet.data, static_cast<size_t>(packet.size));
  const H264PacketLook look = LookAtH264Packet(bytes, unitLengthSize_);
  const h264::ChainLink link =
      look.isWhole ? chain_.Follow(NalSplitter(unitLengthSize_).Split(bytes)) : h264::ChainLink();
  const bool marked = packet.flags & AV_PKT_FLAG_CORRUPT;
  // The pictures whose decoding times the step from the packet before passes over.
  int64_t missing = 0;
  if (packet.dts != AV_NOPTS_VALUE && lastDts_ != AV_NOPTS_VALUE && packet.dts > lastDts_) {
    const int64_t step = packet.dts - lastDts_;
    if (dtsStep_ > 0) missing = std::min(step / dtsStep_ - 1, kLongLoss);
    if (look.isWhole && !marked && (dtsStep_ == 0 || step < dtsStep_)) dtsStep_ = step;
  }
  lastDts_ = packet.dts;
  // As above, the demuxer's mark tells of damage in the next picture; but where pictures are missing before the marked
  // one, the stream broke off in the one before it, which was handed out as far as it went.
  const bool brokenOff = marked && missing >= kLongLoss;
  if (brokenOff) RememberMadeUp(packetCount_);
  const bool madeUp = link.lacksSlices || (link.followsLoss && link.refersToOthers);
  const bool damaged = !look.isWhole || std::exchange(followsMarked_, marked) || brokenOff || madeUp;
  const bool isReference = link.hasPicture ? link.isReference : look.isReference;
  if (link.followsLoss || link.brokenLink || (damaged && isReference)) referencesLost_ = true;
  // A recovery point holds where every picture from the one that states it up to the one it names is there.
  if (damaged && isReference) recoveryAt_.reset();
  if (link.recoveryFrames >= 0 && !damaged && link.hasPicture)
    recoveryAt_ = static_cast<uint32_t>((link.frameNum + link.recoveryFrames) % link.maxFrameNum);
  const bool recovers = recoveryAt_ && !damaged && link.isReference && link.frameNum == *recoveryAt_;
  if (recovers) recoveryAt_.reset();
  // A key frame that states a later recovery point, as those of intra refresh do, is not whole alone.
  const bool statesLaterRecovery = link.recoveryFrames > 0;
  const bool wholeKey = (packet.flags & AV_PKT_FLAG_KEY) && !statesLaterRecovery;
  if (!damaged && (look.isInstantRefresh || wholeKey || recovers)) {
    lostReferences_ = 0;
    leadingBefore_ = referencesLost_ && !look.isInstantRefresh ? packet.pts : AV_NOPTS_VALUE;
    referencesLost_ = false;
  }
  if (lostReferences_ > 0 || brokenOff) lostReferences_ += missing;
  if (damaged && isReference) ++lostReferences_;
  const bool leads = leadingBefore_ != AV_NOPTS_VALUE && packet.pts != AV_NOPTS_VALUE && packet.pts < leadingBefore_;
  context_->reordered_opaque = ++packetCount_;
  const bool madeUpInPart = damaged || referencesLost_ || leads || lostReferences_ >= kLongLoss;
  if (madeUpInPart) RememberMadeUp(packetCount_);
  const bool decoded = context_->skip_frame < AVDISCARD_NONREF || link.isReference;
  const bool shows = !(packet.flags & AV_PKT_FLAG_DISCARD);
  if (link.hasPicture && !link.isField && !madeUpInPart && !marked && decoded && shows) Await(packetCount_, packet.pts);
  constexpr size_t kRemembered = 64;
  if (fedStamps_.size() == kRemembered) fedStamps_.pop_front();
  fedStamps_.emplace_back(packetCount_, packet.pts);
}

void CodecSession::Await(int64_t packet, int64_t stamp) {
  constexpr size_t kAwaited = 64;
  // Where the stamps are those of decoding, pictures that are reordered come out of their order.
  const bool inOrder = !decodingStamps_ || context_->has_b_frames == 0;
  if (stamp == AV_NOPTS_VALUE || !inOrder) return;
  if (awaited_.size() == kAwaited) awaited_.pop_front();
  awaited_.emplace_back(packet, stamp);
}

// Under frame threads, FFmpeg's H.264 decoder may drop a picture for which it found no memory, or give it the stamp of
// another packet, and say nothing of it. It gives its pictures in the order they show, each once the pictures that
// show before it are decoded: so a whole picture that was fed before this one came out, and that shows between the one
// before it and this one, is lost. One that shows before the one before it came late, which FFmpeg drops where the
// stream states less reordering than it does.
bool CodecSession::IsAmiss(const AVFrame& picture) {
  const int64_t stamp = picture.pts;
  // A picture takes its number and its stamp from the same packet, unless what FFmpeg keeps of the packet could not
  // be had.
  const auto fed = std::ranges::find(fedStamps_, picture.reordered_opaque, &std::pair<int64_t, int64_t>::first);
  if (fed != fedStamps_.end() && fed->second != AV_NOPTS_VALUE && stamp != fed->second) return true;
  std::erase_if(awaited_, [&](const auto& awaited) { return awaited.first == picture.reordered_opaque; });
  if (stamp == AV_NOPTS_VALUE) return false;
  bool dropped = false;
  std::erase_if(awaited_, [&](const auto& awaited) {
    if (awaited.second >= stamp) return false;
    dropped = dropped || (lastOut_ != AV_NOPTS_VALUE && awaited.second > lastOut_);
    return true;
  });
  lastOut_ = std::max(lastOut_, stamp);
  return dropped;
}

// Of other codings, FFmpeg's decoders fill the reference pictures of a stretch that was lost with the latest one that
// they have, and decode every picture that refers to them as though nothing were amiss. Where the first picture behind
// such a stretch is marked, and pictures are missing before it, each picture is damaged from there up to the next key
// frame; and behind that key frame, so are those that show before it, which refer to the pictures before it.
void CodecSession::FollowLoss(const AVPacket& packet) {
  constexpr int64_t kLongLoss = 3;
  const bool marked = packet.flags & AV_PKT_FLAG_CORRUPT;
  int64_t step = 0;
  if (packet.dts != AV_NOPTS_VALUE && lastDts_ != AV_NOPTS_VALUE && packet.dts > lastDts_) {
    step = packet.dts - lastDts_;
    if (!marked && (dtsStep_ == 0 || step < dtsStep_)) dtsStep_ = step;
  }
  lastDts_ = packet.dts;
  if (packet.flags & AV_PKT_FLAG_KEY) {
    leadingBefore_ = referencesLost_ ? packet.pts : AV_NOPTS_VALUE;
    referencesLost_ = false;
  } else if (marked && dtsStep_ > 0 && step > kLongLoss * dtsStep_) {
    referencesLost_ = true;
  }
  if (packet.pts == AV_NOPTS_VALUE) return;
  const bool leads = leadingBefore_ != AV_NOPTS_VALUE && packet.pts < leadingBefore_;
  if (!referencesLost_ && !leads) return;
  constexpr size_t kRemembered = 64;
  if (corrupt_.size() == kRemembered) corrupt_.pop_front();
  corrupt_.push_back(packet.pts);
}

void CodecSession::RememberMadeUp(int64_t packet) {
  constexpr size_t kRemembered = 256;
  if (madeUp_.size() == kRemembered) madeUp_.pop_front();
  madeUp_.push_back(packet);
}

// Some muxers stamp each packet of a stream whose pictures are reordered with its decoding time alone (an elementary
// stream copied into MP4 does so), so that a picture's own stamp is where it stood in the decoding order. Pictures come
// out in the order they show, and each takes the earliest stamp that none has taken. A picture is decoded before it
// shows by as many pictures as the decoder holds back to reorder them. Where the writer set the decoding times that
// much before the showing times, with an edit that starts the stream where its first picture shows, that many
// pictures' decoding times lie before the edit, and each picture shows that much after the stamp it takes, where its
// sound is.
void CodecSession::Restamp(AVFrame& frame) {
  if (context_->codec_type != AVMEDIA_TYPE_VIDEO || !decodingStamps_ || untaken_.empty()) return;
  const auto [stamp, duration] = untaken_.top();
  untaken_.pop();
  if (context_->has_b_frames == 0) return;
  const int64_t reordering = context_->has_b_frames * std::max<int64_t>(duration, 0);
  frame.pts = frame.best_effort_timestamp = stamp + std::min(reordering, leadingCut_);
}

void CodecSession::NoteResult(int result) {
  // Decoders answer memory that ran out in their own tables with the code of a damaged packet (MPEG-2's -1), and
  // then give the pictures that refer to the one they lost; the C library's word on this thread tells them apart.
  if (result == AVERROR(ENOMEM) || errno == ENOMEM) unsound_ = true;
  if (IsUnsound()) outOfMemory_ = true;
}

void CodecSession::Drain(bool all) {
  if (IsUnsound()) {
    outOfMemory_ = true;
    return;
  }
  if (!std::exchange(draining_, true)) {
    fed_ = true;
    // FFmpeg trusts the H.264 pictures behind an open group's key frame only once that has left it, and does not look
    // again in a drain. A seek to the last group would lose them, so here we tell the sound pictures ourselves.
    if (IsH264(*context_)) context_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (turns_.DrainsByUnits()) {
      drainFrom_ = turns_.Next();
    } else {
      avcodec_send_packet(context_.get(), nullptr);
      turns_.Ended();
    }
  }
  if (turns_.DrainsByUnits()) return DrainByUnits(all);
  for (int errors = 0; (all || ready_.empty()) && errors < kMaxErrorsInARow;) {
    const int result = Receive();
    if (IsDry(result)) return;
    if (result < 0) ++errors;
  }
}

void CodecSession::DrainByUnits(bool all) {
  for (int units = 0, errors = 0; (all || ready_.empty()) && !drainedOut_; ++units) {
    if (units == kMostDrainUnits || errors >= kMaxErrorsInARow) {
      drainedOut_ = true;
      return;
    }
    errno = 0;
    const int sent = SendUnit(*context_, turns_.EndOfSequence(), turns_);
    NoteResult(sent);
    bool gave = sent < 0;
    if (sent < 0) ++errors;
    while (errors < kMaxErrorsInARow) {
      const int result = Receive();
      if (IsDry(result)) break;
      if (result < 0) ++errors;
      gave = true;
    }
    if (IsUnsound()) {
      outOfMemory_ = true;
      return;
    }
    drainedOut_ = turns_.DrainIsOver(drainFrom_, gave);
  }
}

// A unit that ends a sequence has FFmpeg's H.264 decoder give out a picture that it holds back to reorder them, but it
// also starts the decoder afresh: the pictures after it lose their order, and their references go wrong; HEVC's
// drains by the empty packet, which ends the data. A delimiter of access units, in either, only takes a thread's turn,
// and so lets out of the threads what each decoded, no more: the pictures that the decoder still holds back stay, and
// the next packet goes on from them.
bool CodecSession::EmptyThreads() {
  if (!turns_.AreKept() || draining_ || IsUnsound()) return false;
  const int64_t latest = turns_.Next() - 1;
  for (int units = 0, errors = 0; turns_.GivenOut() < latest; ++units) {
    if (units == kMostDrainUnits || errors >= kMaxErrorsInARow) return false;
    errno = 0;
    const int sent = SendUnit(*context_, turns_.Delimiter(), turns_, AVDISCARD_NONREF);
    NoteResult(sent);
    if (sent < 0) ++errors;
    while (errors < kMaxErrorsInARow) {
      const int result = Receive();
      if (IsDry(result)) break;
      if (result < 0) ++errors;
    }
    if (IsUnsound()) {
      outOfMemory_ = true;
      return true;
    }
  }
  return true;
}

int CodecSession::Receive() {
  if (!spare_) spare_ = MakeAVFrame();
  errno = 0;
  const int result = avcodec_receive_frame(context_.get(), spare_.get());
  NoteResult(result);
  if (result < 0) return result;
  // A picture of a decoder that found no memory may be blank, or another one.
  if (unsound_) return result;
  if (context_->codec_type == AVMEDIA_TYPE_VIDEO) picturesInside_ = std::max(picturesInside_ - 1, 0);
  if (IsH264(*context_) && IsAmiss(*spare_)) {
    unsound_ = outOfMemory_ = true;
    return result;
  }
  // Pictures before the first key picture after a seek are made of what the decoder last held, and may come out twice
  // or out of order; they are not shown, and count for nothing against the stamps of those that are.
  if (context_->codec_type == AVMEDIA_TYPE_VIDEO && !std::exchange(keyShown_, spare_->key_frame != 0 || keyShown_)) {
    if (!spare_->key_frame) JudgeStampsAfresh();
  }
  SetColourFields(*spare_, NamedColourFields(*spare_));
  Restamp(*spare_);
  if (IsDamaged(*spare_)) return result;
  const bool lacksReferences = draining_ && IsH264(*context_) && !started_ && !spare_->key_frame;
  if (lacksReferences) return result;
  started_ = true;
  ready_.push_back(std::move(spare_));
  return result;
}

const AVPacket& WithoutStartSkip(const AVPacket& packet, const AVCodecContext& decoder, int64_t streamStart,
                                 AVPacketPtr& copy) {
  const bool withinStream = packet.pts != AV_NOPTS_VALUE && streamStart != AV_NOPTS_VALUE && packet.pts > streamStart;
  if (decoder.delay <= 0 || !withinStream || av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, nullptr)) {
    return packet;
  }
  constexpr size_t kSkipSize = 10;  // Samples to skip at the start, then at the end, and two reasons.
  copy = MakeAVPacket();
  if (!copy || av_packet_ref(copy.get(), &packet) < 0) return packet;
  uint8_t* skip = av_packet_new_side_data(copy.get(), AV_PKT_DATA_SKIP_SAMPLES, kSkipSize);
  if (!skip) return packet;
  std::fill_n(skip, kSkipSize, 0);
  return *copy;
}

}  // namespace drevo
