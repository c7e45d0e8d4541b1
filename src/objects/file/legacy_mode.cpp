/*
 * Runs playback of a main source together with extra audio files and a right-eye video, each as
 * its own input. OpenLocked fills the list with the main input first; the inputs deliver through
 * the receiver side to the rate control, which in turn calls back here to move them. Transport and
 * seek calls share the inputs lock as readers, while opening and closing take it as writers. Calls
 * that may come from a delivering thread only try the lock and answer busy, since waiting there
 * could block a close that waits for that thread. A still is an armed capture followed by a seek,
 * Play and a wait.
 */
#include "objects/file/legacy_mode.h"

#include "core/text/paths.h"
#include "core/time/seconds.h"
#include "media/ffmpeg/open_input.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"
#include "props/copy.h"
#include "props/props.h"
#include "reader/sources/open_abort.h"

namespace drevo {
namespace {

constexpr double kDefaultMaxForwardRate = 4;
// A change from 1 to 1.0005 counts as no change, and SetRate answers S_FALSE.
constexpr double kRateTolerance = 0.001;
// In units of 100 ns, so 50 ms.
constexpr Time kLeastStepBack = 500'000;  ///< Turning backwards closer to the start steps back by frames instead.
constexpr Time kEndMargin = 3 * kSecond;
constexpr auto kReverseReadyWait = 5000ms;
constexpr auto kReadyWait = 1000ms;

/// The options of the `n`th extra input: "name" for 0, else "name.n".
std::u16string Numbered(std::u16string_view name, int n) {
  std::u16string text(name);
  if (n > 0) text += u"." + ToUtf16(std::to_string(n));
  return text;
}

std::u16string ExtraAudioName(const XMLNodePtr& options, int n) {
  std::u16string name = Get(options, Numbered(u"external_audio", n), u"");
  // The first may also be named with its number.
  if (name.empty() && n == 0) name = Get(options, u"external_audio.0", u"");
  return name;
}

/// A copy of the options, for an input that takes other tracks than the main one.
XMLNodePtr TrackOptions(const XMLNodePtr& options, int32_t videoTrack, std::u16string_view audioTrack) {
  // The tracks are set after the copy, or the main input's own choice would replace them. The
  // object's options stay as they are.
  XMLNodePtr copy = CreateNode(u"extra");
  CopyTo(options, copy);
  Set(copy, u"video_track", videoTrack);
  Set(copy, u"audio_track", audioTrack);
  return copy;
}

// A relative name is taken from where the main source lies; if the two cannot be combined, the
// name is used as given.
std::u16string Resolved(const std::u16string& name, const std::u16string& mainName) {
  if (IsAbsolutePathOrUrl(name)) return name;
  return CombinePathOrUrl(mainName, name).value_or(name);
}

}  // namespace

LegacyMode::LegacyMode(FileContext& context, ReceiverSide& receiverSide, IMReceiver_I* receiver,
                       IMPacker_I* announcements)
    : context_(context),
      receiverSide_(receiverSide),
      sink_{receiver, announcements, nullptr},
      rateControl_(context, *this) {
  // From here on the combined frames go to the rate control, which decides whether to pass them
  // on, drop them or seek.
  receiverSide_.SetSink(&rateControl_);
}

LegacyMode::~LegacyMode() { Close(); }

// The write lock is kept while the change runs, so no open can start halfway through it and read
// half-changed options.
HRESULT LegacyMode::WhileClosed(const std::function<void()>& change) {
  const WriteGuard guard(inputsLock_);
  if (!inputs_.empty()) return kErrWrongState;
  change();
  return S_OK;
}

bool LegacyMode::IsOpen() {
  const ReadGuard guard(inputsLock_);
  return !inputs_.empty();
}

// Open and close

HRESULT LegacyMode::Open(IUnknown* receiver) {
  // Before the lock, which a Close or an open before this one may hold.
  const OpenBreaks::Ticket breaksBefore = breaks_.Take();
  const WriteGuard guard(inputsLock_);
  return OpenLocked(receiver, breaksBefore);
}

// Takes only the opening mutex: the inputs lock is held by the very open that is to be ended.
void LegacyMode::BreakOpen() {
  breaks_.Count();
  const std::scoped_lock lock(openingMutex_);
  if (opening_) opening_->Set(true);
}

HRESULT LegacyMode::OpenInput(std::u16string prefix, std::u16string_view path, XMLNodePtr options,
                              LegacyOpenShared& shared, Time offset, const AbortFlag& abort,
                              const std::optional<Deadline>& limit, std::unique_ptr<LegacyInput>& input) {
  input = std::make_unique<LegacyInput>(std::move(prefix), GetOrCreateNode(context_.options, u"info"), sink_);
  const HRESULT result = input->Open(path, std::move(options), shared, offset, &abort, limit);
  if (Failed(result)) input.reset();
  return result;
}

// The caller holds the write lock. An object that is already open answers S_FALSE, which counts as
// success and leaves the inputs untouched.
HRESULT LegacyMode::OpenLocked(IUnknown* receiver, OpenBreaks::Ticket breaksBefore) {
  if (!inputs_.empty()) return S_FALSE;
  const auto name = context_.GetFileName();
  if (!name) return kErrWrongState;
  rateControl_.Reset();

  // A BreakWait or a Close reaches the inputs' opens through this flag, since they hold no lock that the open holds.
  const auto abort = std::make_shared<AbortFlag>();
  {
    // In this order, so that a break either finds the flag or is seen here.
    const std::scoped_lock lock(openingMutex_);
    opening_ = abort;
  }
  // Clears the flag on every way out, so that a later break does not find the flag of an open that
  // is over.
  const struct Unwatch {
    LegacyMode& mode;
    ~Unwatch() {
      const std::scoped_lock lock(mode.openingMutex_);
      mode.opening_.reset();
    }
  } unwatch{*this};
  if (breaks_.CameSince(breaksBefore)) return E_ABORT;

  // The limit of a local source is the open's: the files beside it have what is left of it.
  std::optional<Deadline> limit;
  if (ReadsLocalFile(*name)) limit = OpenDeadline(Get(context_.options, u"open_file.max_wait", 0));
  LegacyOpenShared shared;
  auto main = std::make_unique<LegacyInput>(u"", GetOrCreateNode(context_.options, u"info"), sink_);
  // A failure here leaves the list empty and the object closed, so there is nothing to undo.
  if (const HRESULT result = main->Open(*name, context_.options, shared, 0, abort.get(), limit); Failed(result)) {
    return result;
  }
  // The main input must stay first: the duration and the stereo pairing are taken from the front.
  inputs_.push_back(std::move(main));
  const HRESULT extra = OpenExtraInputs(*name, shared, *abort, limit);
  // The flag is tested as well as the result, because an abort makes the extra inputs stop early
  // with S_OK.
  if (abort->IsSet() || Failed(extra)) {
    CloseLocked();
    return abort->IsSet() ? E_ABORT : extra;
  }

  if (context_.rate < 0) SeekInputsByFrames(-1, kEndMargin, true);
  // Close sets this event to free a waiting Play. Left set, it would let the first Play after a
  // new open return without waiting for a frame.
  rateControl_.ReadyEvent().Reset();
  context_.packer.Open(nullptr);
  receiverSide_.OnOpen();
  context_.packer.SetSenderInfo(true, nullptr, nullptr, *name);
  if (receiver) context_.packer.ConnectReceiver(receiver, false);
  stopped_ = false;
  return S_OK;
}

HRESULT LegacyMode::OpenExtraInputs(const std::u16string& mainName, LegacyOpenShared& shared, const AbortFlag& abort,
                                    const std::optional<Deadline>& limit) {
  const XMLNodePtr& options = context_.options;
  // The first number without a name ends the list: with "external_audio" and "external_audio.2"
  // but no "external_audio.1", only the first is opened.
  for (int n = 0; !abort.IsSet(); ++n) {
    const std::u16string name = ExtraAudioName(options, n);
    if (name.empty()) break;
    const double offset = Get(options, Numbered(u"external_audio_offset", n), 0.0);
    const std::u16string track = Get(options, Numbered(u"external_audio_track", n), u"0");
    const std::u16string path = Resolved(name, mainName);
    std::unique_ptr<LegacyInput> input;
    // Video track -1 leaves the picture to the main input; the right-eye video below does the
    // reverse, with track 0 and audio track "-1".
    const HRESULT opened = OpenInput(Numbered(u"external_audio", n) + u".", path, TrackOptions(options, -1, track),
                                     shared, SecondsToTime(offset), abort, limit, input);
    // Played without it, the source would lack its sound without a word.
    if (opened == kErrTimeout && ReadsLocalFile(path)) return opened;
    if (input) inputs_.push_back(std::move(input));
  }
  const std::u16string rightEye = Get(options, u"right_eye_video", u"");
  if (rightEye.empty() || abort.IsSet()) return S_OK;
  const std::u16string path = Resolved(rightEye, mainName);
  std::unique_ptr<LegacyInput> input;
  const HRESULT opened =
      OpenInput(u"right_eye_video.", path, TrackOptions(options, 0, u"-1"), shared, 0, abort, limit, input);
  // Nor would it be played as a stereo pair.
  if (opened == kErrTimeout && ReadsLocalFile(path)) return opened;
  if (!input) return S_OK;
  // Marked only once the second picture has really opened; otherwise the main video plays on as a
  // plain one.
  inputs_.front()->SetStereoPair(true);
  inputs_.push_back(std::move(input));
  return S_OK;
}

void LegacyMode::Close() {
  // An open holds the inputs lock for as long as it runs.
  BreakOpen();
  // The receiver is let go of first: a call inside it may seek, which waits for the inputs lock.
  rateControl_.ReadyEvent().Set();
  receiverSide_.ReceiveReset(nullptr, nullptr, kResetBeginFlush);
  // Done before the write lock is asked for, so that a receiver's call still running can get the
  // lock and finish. CloseLocked closes the packer too, for an open that failed halfway.
  if (IsOpen()) context_.packer.Close();
  const WriteGuard guard(inputsLock_);
  CloseLocked();
}

// The caller holds the write lock. With no inputs the resets still run, but the packer and the
// info node are left alone.
void LegacyMode::CloseLocked() {
  const bool wasOpen = !inputs_.empty();
  if (wasOpen) context_.packer.Close();
  for (const auto& input : inputs_) {
    input->StopReading();
    input->Close();
  }
  inputs_.clear();
  rateControl_.Reset();
  receiverSide_.Clear();
  // Only after the inputs are gone, since each was made with this node.
  if (wasOpen) RemoveNode(context_.options, u"info");
}

SoundOutlook LegacyMode::SoundOutlookFor(Time stop) {
  // Asked by a mix that waits: while the inputs change, nothing can be told.
  const ReadGuard guard(inputsLock_, std::try_to_lock);
  if (!guard || inputs_.empty()) return SoundOutlook::kUnknown;
  // Inputs without audio have no say, so a source with no sound at all stays at missing.
  SoundOutlook outlook = SoundOutlook::kMissing;
  for (const auto& input : inputs_) {
    if (input->HasAudio()) outlook = CombinedOutlook(outlook, input->SoundOutlookFor(stop));
  }
  return outlook;
}

// Transport

HRESULT LegacyMode::Play() {
  HRESULT result = S_OK;
  {
    const ReadGuard guard(inputsLock_, std::try_to_lock);
    if (!guard) return kErrBusy;
    if (inputs_.empty()) return kErrWrongState;
    // The end of a stop was no end of the source.
    if (stopped_.exchange(false)) receiverSide_.Resume();
    for (const auto& input : inputs_) {
      result = input->Play();
      if (Failed(result)) return result;
    }
  }
  // Waits after the lock is released, so a Close is not held up for the 1 s, or 5 s backwards.
  // Running out of time is no failure: the result is still that of the inputs.
  rateControl_.ReadyEvent().Wait(context_.rate < 0 ? kReverseReadyWait : kReadyWait);
  return result;
}

HRESULT LegacyMode::Stop() {
  const ReadGuard guard(inputsLock_, std::try_to_lock);
  if (!guard) return kErrBusy;
  if (inputs_.empty()) return kErrWrongState;
  // Set before the first input stops and cleared after the last, so the receiver side knows the
  // whole span as a stop.
  receiverSide_.SetStopping(true);
  for (const auto& input : inputs_) input->StopReading();
  receiverSide_.SetStopping(false);
  stopped_ = true;
  return S_OK;
}

HRESULT LegacyMode::GetState() {
  // A writer would make the seeks of the delivering threads fail.
  const ReadGuard guard(inputsLock_);
  for (const auto& input : inputs_) {
    if (const HRESULT result = input->HasFailedThread(); Failed(result)) return result;
  }
  return S_OK;
}

// When playing backwards or above the fastest forward rate, the request is normally queued and the
// rate control seeks at the next frame. At rate 2 with the default limit of 4, the inputs are
// moved right here.
HRESULT LegacyMode::SetPosition(double seconds, double margin) {
  const Time position = SecondsToTime(seconds);
  if (rateControl_.QueuePosition(position, SecondsToTime(margin))) {
    context_.packer.ForwardReset(kResetEndFlush);
    return S_OK;
  }
  const HRESULT result = SeekInputs(position, SecondsToTime(margin), true, false);
  return Failed(result) ? result : S_OK;
}

HRESULT LegacyMode::SetRate(double rate) {
  const ReadGuard guard(inputsLock_, std::try_to_lock);
  if (!guard) return kErrBusy;
  if (context_.IsLive()) return kErrNotSupported;
  const double before = context_.rate;
  if (std::abs(before - rate) < kRateTolerance) return S_FALSE;
  const double fastest = Get(context_.options, u"file.max_forward_rate", kDefaultMaxForwardRate);
  // Only entering play by steps needs a seek: 1 to -1 is backwards and 2 to 8 is faster, while 8
  // to 16 or 8 to 2 just stores the rate.
  const bool backwards = rate <= fastest && rate < 0 && before >= 0;
  const bool faster = rate > fastest && before > 0 && before <= fastest;
  if (backwards || faster) {
    // Stored before the seeks, which read their direction from it.
    context_.rate = rate;
    rateControl_.ResetPreroll();
    // Taking the time also clears it. Otherwise a first reverse frame at that same time would be
    // judged a seek that landed too late.
    const std::optional<Time> last = rateControl_.TakeLastDelivered();
    if (last && (faster || *last > kLeastStepBack)) {
      SeekInputs(*last, 0, true, false);
    } else if (backwards) {
      SeekInputsByFrames(-1, 0, true);
    }
  }
  context_.rate = rate;
  return S_OK;
}

HRESULT LegacyMode::GetDuration(double& seconds) {
  const ReadGuard guard(inputsLock_);
  if (inputs_.empty()) return E_UNEXPECTED;
  seconds = TimeToSeconds(inputs_.front()->GetDuration());
  return S_OK;
}

HRESULT LegacyMode::GetFormat(FormatDescriptor& format) {
  const ReadGuard guard(inputsLock_);
  if (inputs_.empty()) return kErrWrongState;
  format = receiverSide_.GetFormat();
  return S_OK;
}

// Seeks

HRESULT LegacyMode::SeekInputs(Time position, Time margin, bool waitForLock, bool capture) {
  // Keeps two seeks from mixing their flushes and requests. The rate control calls without
  // waiting, and on busy it tries its step again at a later frame.
  std::unique_lock seek(seekMutex_, std::defer_lock);
  if (waitForLock) {
    seek.lock();
  } else if (!seek.try_lock()) {
    return kErrBusy;
  }
  const CRWSynchroLiteGuard guard(&inputsLock_, false, 0, waitForLock);
  if (!guard) return kErrBusy;
  if (inputs_.empty()) return kErrWrongState;
  for (const auto& input : inputs_) input->HoldFlush();
  receiverSide_.ReceiveReset(nullptr, nullptr, kResetBeginFlush);
  // Only now can no frame of the old position reach the capture.
  if (capture) rateControl_.ArmCapture(context_.packer.CurrentEpoch());
  for (const auto& input : inputs_) input->RequestSeek(position, margin, true, Direction());
  return S_OK;
}

HRESULT LegacyMode::SeekInputsByFrames(int32_t frame, Time margin, bool force) {
  const ReadGuard guard(inputsLock_, std::try_to_lock);
  if (!guard) return kErrBusy;
  if (inputs_.empty()) return kErrWrongState;
  for (const auto& input : inputs_) input->HoldFlush();
  receiverSide_.ReceiveReset(nullptr, nullptr, kResetBeginFlush);
  for (const auto& input : inputs_) {
    // The rate control counts a step back from the end only on S_OK, so a refusal must not look
    // like success.
    if (!input->SeekToFrame(frame, margin, force, Direction())) return kErrBusy;
  }
  return S_OK;
}

HRESULT LegacyMode::ReadFailure() {
  const ReadGuard guard(inputsLock_, std::try_to_lock);
  // Busy means that no failure is known; the caller then treats the stream end as an ordinary one.
  if (!guard) return S_OK;
  for (const auto& input : inputs_) {
    if (const HRESULT failure = input->ReadFailure(); Failed(failure)) return failure;
  }
  return S_OK;
}

bool LegacyMode::DecodeAtSteps(const StepGrid& grid, Packer::Epoch epoch) {
  const ReadGuard guard(inputsLock_, std::try_to_lock);
  if (!guard) return false;
  const auto current = [&] { return context_.packer.CurrentEpoch() == epoch; };
  bool told = false;
  // The call stands before the "or" so that every input is told; the other way round, the first
  // success would skip the rest.
  for (const auto& input : inputs_) told = input->DecodeAtSteps(grid, current) || told;
  return told;
}

InputSeeker::StepOutlook LegacyMode::StepOutlookFor(Time from) {
  const ReadGuard guard(inputsLock_, std::try_to_lock);
  if (!guard) return {};
  for (const auto& input : inputs_) {
    // The first input with video answers for all, which is the main one when it has a picture.
    if (input->HasVideo()) return {.indexedGroup = input->IndexedGroupAt(from), .seekOverrun = input->SeekOverrun()};
  }
  return {};
}

// Frame at a time

HRESULT LegacyMode::GetFrameAt(double seconds, double margin, ComPtr<IPlatformObject>& frame) {
  const OpenBreaks::Ticket breaksBefore = breaks_.Take();
  const std::scoped_lock lock(frameGetMutex_);
  // Counted from before the open, so time spent opening shortens the wait for the picture.
  const Deadline deadline(context_.StillWait());
  bool opened = false;
  {
    const WriteGuard guard(inputsLock_);
    if (inputs_.empty()) {
      if (const HRESULT result = OpenLocked(nullptr, breaksBefore); Failed(result)) return result;
      opened = true;
    }
  }
  if (const auto name = context_.GetFileName(); name && EndsWithNoCase(*name, u".mp3")) seconds = 0;
  // A source just opened already stands at its start, so no seek is needed and a frame of any
  // epoch will do.
  if (seconds <= 0 && opened) {
    rateControl_.ArmCapture(std::nullopt);  // nothing has played yet
  } else if (const HRESULT result = SeekInputs(SecondsToTime(seconds), SecondsToTime(margin), true, true);
             Failed(result)) {
    return result;
  }
  // Only after arming, or the wanted frame could pass before anything waits for it.
  if (const HRESULT result = Play(); Failed(result)) return result;
  return WaitForCapture(frame, deadline);
}

HRESULT LegacyMode::WaitForCapture(ComPtr<IPlatformObject>& frame, const Deadline& deadline) {
  rateControl_.CaptureDone().Wait(deadline);
  bool ended = false;
  HRESULT failure = S_OK;
  ComPtr<IPlatformMediaFrame> captured = rateControl_.TakeCapture(ended, failure);
  if (!ended) {
    // Cancelling works only while no frame has been claimed. If it fails, a copy has begun or just
    // ended, so the wait below needs no limit.
    if (rateControl_.CancelCapture()) return kErrTimeout;
    rateControl_.CaptureDone().Wait();  // a copy is under way
    captured = rateControl_.TakeCapture(ended, failure);
  }
  if (Failed(failure)) {
    Stop();
    return failure;
  }
  // The capture can end without a frame, when the copy could not be made.
  if (!captured) return E_UNEXPECTED;
  Stop();
  // The caller gets a reference of its own; the captured one is released on return.
  return captured->QueryInterface(IPlatformObject::kIid, frame.PutVoid());
}

}  // namespace drevo
