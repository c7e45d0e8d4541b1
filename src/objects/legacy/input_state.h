// What the streams of one legacy input share with it: where their frames go, and the settings of its open and seeks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "captions/files/anc_file.h"
#include "captions/files/mcc_file.h"
#include "captions/files/scc_file.h"
#include "core/time/timecode.h"
#include "drevo/records.h"
#include "objects/legacy/legacy_input.h"
#include "objects/legacy/read_progress.h"
#include "objects/legacy/seek_landing.h"

namespace drevo {

/// How an input seeks. The option "bytes_seek" gives the first, as its number, and a seek that fails or meets stamps
/// that do not tell the time turns it to bytes.
enum class ByteSeeking : int32_t {
  kAfterTimeKeepingStamps = -1,  ///< By time, and where that fails by bytes, keeping the stamps; any negative number.
  kAfterTime = 0,                ///< By time, and where that fails by bytes, retiming unless the packets carry times.
  kAlways = 1,                   ///< By bytes, keeping the stamps.
  kRetiming = 2,                 ///< By bytes, and a frame before the target is moved onto it rather than dropped.
};

constexpr ByteSeeking ByteSeekingOf(int32_t option) {
  return option < 0   ? ByteSeeking::kAfterTimeKeepingStamps
         : option > 2 ? ByteSeeking::kRetiming
                      : static_cast<ByteSeeking>(option);
}
/// Whether the input seeks by bytes, its first try for a time having failed or none being made.
constexpr bool SeeksByBytes(ByteSeeking seeking) {
  return seeking == ByteSeeking::kAlways || seeking == ByteSeeking::kRetiming;
}
/// What a time seek that failed leaves: bytes, retimed where `carriesTimes` is false and the option did not forbid it.
constexpr ByteSeeking AfterFailedTimeSeek(ByteSeeking seeking, bool carriesTimes) {
  return seeking != ByteSeeking::kAfterTimeKeepingStamps && !carriesTimes ? ByteSeeking::kRetiming
                                                                          : ByteSeeking::kAlways;
}

/// The caption files beside a local source, loaded by the open and read by the decoding thread of its video.
struct SideCarCaptions {
  SccStore scc;
  MCCReader mcc;
  CANCDataFile anc;
};

/// Owned by the input and outlived by none of its streams. The atomics may be read and written by any thread.
struct LegacyInputState {
  explicit LegacyInputState(LegacyInputSink sinkIn) : sink(sinkIn) {}

  /// Empty while the input opens, and set by the thread that opened it once the open has succeeded, before the reading
  /// thread starts: an open that is given up speaks to nobody.
  LegacyInputSink sink;

  std::atomic<ByteSeeking> bytesSeek = ByteSeeking::kAfterTime;
  std::atomic<Time> seekMargin = 0;  ///< How early a seek may land, 100 ns.
  std::atomic<Time> seekMarginExtra = 0;
  /// Set once a seek landed after its target and is made again from further back: however early the next one lands,
  /// it decodes on to the target rather than seek later again. Written with the request of a seek.
  std::atomic<bool> backingOff = false;
  std::atomic<int32_t> seekDirection = 1;
  std::atomic<Time> firstVideoStart = 0;  ///< The time that counts as 0, 100 ns on the source's clock.
  /// The pictures stamp no time, and a seek lands on one that the open counted, which shows at the seek's start.
  std::atomic<bool> landsOnCountedPictures = false;
  std::atomic<Time> startOffset = 0;
  /// The label of the first picture, set by the open: the option's, else the source's, else none.
  std::atomic<StartTimecode> startTimecode{};
  std::atomic<bool> mpegTimecode = false;  ///< Frames are labelled by the group time codes of MPEG video.
  std::atomic<bool> seekTimecode = false;  ///< Seeks are corrected until the group time code matches the target.
  std::atomic<bool> network = false;
  std::atomic<bool> stereoPair = false;
  /// Without pictures the first sound stream is what plays; its blocks mark the end.
  std::atomic<bool> hasPictures = false;
  /// The length of a picture at the video's rate, 100 ns; 0 without pictures.
  std::atomic<Time> pictureLength = 0;
  /// How far before its target a seek begins, beyond its margin, for the sound's decoder to settle, 100 ns.
  std::atomic<Time> soundLeadIn = 0;
  /// The length of a frame without pictures, 100 ns.
  std::atomic<Time> soundBlock = 20 * kMillisecond;
  /// Where the sound and the picture of the last seek start.
  SeekLanding landing;
  /// How far the source is read since the last position, and the sound on its way to the receiver.
  ReadProgress readProgress;
  /// Where the picture starts for which a seek is made again because it started before its sound, on the input's time
  /// line: its sound is kept from there, and its decoder's lead-in before it. kNoTime for a seek that was asked for.
  std::atomic<Time> pictureAgain = kNoTime;
  /// Set by the reading thread where the disk failed under the rest of a local file, before the streams are told that
  /// nothing more comes (kErrDevice), and lifted by the next seek: a failure is no end, and its last frames are not
  /// marked as the last. S_OK otherwise.
  std::atomic<HRESULT> readFailure = S_OK;
  /// Set while the reading thread is asked to stop; a wait of a seek ends on it.
  std::atomic<bool> stopping = false;
  /// Counts the flushes of the receiver begun for a seek yet to be asked for: the host's, and those that a stream makes
  /// again. A stream's restart ends its flush only where none has begun since its request was stored; the end of one
  /// under way would otherwise end the flush of the next seek, and the frames of its own position would reach the
  /// receiver as that seek's.
  std::atomic<uint64_t> flushHolds = 0;

  /// Made by each open of a local source with video, before any packet is read; null otherwise.
  std::unique_ptr<SideCarCaptions> sideCars;

  /// Wakes the reading thread.
  std::function<void()> wakeReader;
  /// A seek of the whole input made again, asked for by a stream that found that the seek of the input's request
  /// numbered `request`, which its restart carried, landed too far from its target (target and extra margin, 100 ns on
  /// the input's time line); `backOff` sets `backingOff` with it. Nothing is asked for where a request has been stored
  /// since that one: the newer one stands. A seek made again for the picture that shows at its target, because that
  /// picture starts before its sound, names where it starts in `picture`, which `pictureAgain` takes with the request;
  /// kNoTime otherwise. Where the seek is stored, `dropQueued` is called before the reading thread can take it.
  std::function<void(uint64_t request, Time target, Time extraMargin, bool backOff, Time picture,
                     const std::function<void()>& dropQueued)>
      reseek;
};

}  // namespace drevo
