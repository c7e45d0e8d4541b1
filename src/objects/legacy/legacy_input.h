// One source of the file object's multi-input mode: a file or URL that it demuxes, decodes and pushes itself, stream by
// stream, to the file object's receiver. The file object combines what its inputs push.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/step_grid.h"
#include "drevo/file.h"
#include "drevo/records.h"
#include "drevo/result.h"
#include "media/ffmpeg/interrupt.h"
#include "objects/packer/sound_outlook.h"
#include "platform/sync/clock.h"
#include "props/xml_node.h"
#include "reader/tracks/frame_grid.h"

namespace drevo {

/// What the inputs of one file object share while they are opened one after the other. Zero before the main input.
struct LegacyOpenShared {
  /// Numbers the audio tracks across inputs.
  int32_t audioNumber = 0;
  /// The first opened video's format; a later video of another rate or FourCC is left out.
  VideoFormatDesc video{};
};

/// Where an input's frames and notices go. Neither pointer is counted: both must outlive the input. Every stream of
/// the input speaks under its own name ("Video", "Audio.1", "external_audio.Audio.1", ...), which it announces with
/// `IMPacker_I::SetInputFormat` at the end of a successful open, before any frame.
struct LegacyInputSink {
  /// Gets frames (sender null), end notices and reset notices. A frame and a reset of one stream never overlap, so a
  /// seek waits for a ReceiveFrame under way: it should not take long, and answer kErrTryAgain rather than wait.
  IMReceiver_I* receiver = nullptr;
  IMPacker_I* packer = nullptr;  ///< Gets the announcements only; may be null.
  IUnknown* sender = nullptr;    ///< Named as the sender of end notices; may be null.
};

/// Where a seek for the last picture of a source that ends at `end` goes: just before the end, into the picture that
/// shows then.
constexpr Time LastPictureTarget(Time end) { return JustBefore(end); }

/// One input. Open, Play, StopReading and Close come from one thread at a time (the file object's, under the write lock
/// of its inputs); RequestSeek, SeekToFrame and the queries may come from any thread, also from inside a receiver call,
/// but not while Open or Close runs (the read lock of the inputs). Close must not be called from inside the receiver.
/// The receiver may answer kErrTryAgain to be offered a frame again; a seek ends such a wait.
class LegacyInput {
 public:
  /// `prefix` is empty for the main input, "external_audio." or "external_audio.N." for an extra audio file and
  /// "right_eye_video." for the right-eye video. `info` is the file object's "info" node.
  LegacyInput(std::u16string prefix, XMLNodePtr info, LegacyInputSink sink);
  /// Closes.
  ~LegacyInput();
  LegacyInput(const LegacyInput&) = delete;
  LegacyInput& operator=(const LegacyInput&) = delete;

  /// Opens `path` (a file, a pattern with '*' of image files, a recording with its packet index, or a URL) with the
  /// options of `options`, chooses its streams, opens a decoder for each and announces them. Paused at the start: no
  /// frame is pushed before Play. `startOffset` (100 ns) is where this input's time 0 lies on the main input's time
  /// line; 0 but for an extra audio file. Closes first when open. Fails with kErrCannotOpen when nothing reads the
  /// source or nothing in it can be played, with kErrFileNotFound, kErrPathNotFound, E_ACCESSDENIED or
  /// kErrConnectionLost for one that is missing or out of reach, as a reader's open says so; the input is then closed.
  ///
  /// The open runs on the pool, since reading a local file on a mount that has stopped answering holds a thread with
  /// calls that no abort reaches. For a local file it is given up with kErrTimeout at `limit`, the limit of the open of
  /// all of the file object's inputs, or where there is none, once its own "open_file.max_wait" has passed; the waits
  /// within it end there too. It is given up with E_ABORT as soon as `abort` (which may be null) is set. The work goes
  /// on alone, owning what it uses, and lets go of the source once its read returns. Until the open has succeeded it
  /// publishes and announces nothing.
  HRESULT Open(std::u16string_view path, XMLNodePtr options, LegacyOpenShared& shared, Time startOffset = 0,
               const AbortFlag* abort = nullptr, std::optional<Deadline> limit = std::nullopt);

  /// Starts (or wakes) the reading thread. E_UNEXPECTED when not open.
  HRESULT Play();
  /// Sends every stream's end notice, then stops the reading thread (aborting a read that blocks), so that nothing is
  /// read until the next Play. The decoders keep what they have.
  void StopReading();
  /// Stops all threads, lets go of the source and the decoders, and leaves the input as it was constructed. A closed
  /// input's streams send no further notice.
  void Close();

  /// Goes to `time` (100 ns on this input's time line; negative counts from one frame past the end: -1 is the last
  /// frame). Every stream gets a reset notice and then the frames from the one that shows at `time` on. `margin` lets
  /// the seek land up to that much early. Without `force` a seek that is still pending wins and false is answered.
  /// `direction` is 1 forwards and -1 backwards; backwards, video frames go to the receiver from the decoding thread.
  bool RequestSeek(Time time, Time margin, bool force, int32_t direction, Time extraMargin = 0);
  /// The same by frame number: 1 is one frame duration after the start, 0 the end, -1 one frame before the end, each
  /// counted exactly however the rate's frames round to 100 ns, and found as FramesOn finds it.
  bool SeekToFrame(int32_t frame, Time margin, bool force, int32_t direction);
  /// Call just before the receiver's flush begins for a seek yet to be asked for: no stream ends that flush with the
  /// restart of an earlier seek, only with one that begins after this call.
  void HoldFlush();
  /// Play at a rate that steps over frames wants only the pictures that show at the times of `grid` (on this input's
  /// time line), until the next seek, where `current` still holds as the video's queue takes it (FrameQueue). Whether
  /// the video took it.
  bool DecodeAtSteps(const StepGrid& grid, const std::function<bool()>& current);

  /// 100 ns, the length of the group of pictures that holds `time` (on this input's time line), as the container's
  /// index lists its key pictures; 0 where it does not list both, or lists not every key picture.
  Time IndexedGroupAt(Time time) const;
  /// How many pictures a seek of the video decodes beyond its frame before the next one can begin: the one after the
  /// frame, and those that its decoder's frame threads hold back. 0 without video.
  int SeekOverrun() const;

  /// The length after the start offset, 100 ns; an hour for a network source of unknown length, else 0 when unknown.
  Time GetDuration() const;

  /// In a stereo pair, the main input's video frames are twice as wide, its picture in the left half of every row.
  void SetStereoPair(bool on);

  bool IsOpen() const;
  /// S_FALSE when not open; E_FAIL when one of its threads ended with an error; kErrDevice where the disk failed
  /// under the rest of the file, until the next seek; else S_OK.
  HRESULT HasFailedThread() const;
  /// kErrDevice where the disk failed under the rest of the file since the last seek; S_OK otherwise.
  HRESULT ReadFailure() const;
  /// Sends the end notice of every video and audio stream. False when there is no receiver.
  bool SendStreamEnd();

  // What the open found. Empty or 0 while closed.
  const std::u16string& Prefix() const { return prefix_; }
  bool IsNetwork() const;
  bool HasVideo() const;
  bool HasAudio() const;
  /// The video stream's frames a second; 0 without video.
  double FrameRate() const;
  /// The names of the video and audio streams, as the receiver sees them, in the order of the source's streams.
  std::vector<std::u16string> StreamNames() const;
  /// The format that the stream of that name announced; false when there is none of that name.
  bool GetStreamFormat(std::u16string_view name, FormatDescriptor& format) const;
  Time StartOffset() const;
  /// What the sound of a stretch that ends at `stop`, on the input's time line, may still bring.
  SoundOutlook SoundOutlookFor(Time stop) const;

 private:
  class Impl;
  const std::u16string prefix_;
  const XMLNodePtr info_;
  const LegacyInputSink sink_;
  /// Shared with the work of an open, which keeps one that it was given up on until that has returned.
  std::shared_ptr<Impl> impl_;
};

}  // namespace drevo
