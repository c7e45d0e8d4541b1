// The reader engine: any frame of one source, by time or index, forwards or backwards.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "reader/engine/decode_ahead.h"
#include "reader/tracks/reader.h"

namespace drevo {

/// What shapes one request.
struct FrameHints {
  bool reverse = false;
  /// Repeat the last frame, or go to the position and stand there.
  bool pause = false;
  /// Decode on the calling thread and keep nothing ahead. Unset, the option "direct" decides.
  std::optional<bool> direct;

  /// From the attributes of the same names; `hints` may be null.
  static FrameHints From(const XMLNodePtr& hints);
};

/// Opened once and stopped once. Any thread may call; requests take turns.
class MReaderActive final : public AutoObjBase {
 public:
  /// The engine reads its options from `options` whenever it needs them, and publishes its information there.
  explicit MReaderActive(XMLNodePtr options);
  ~MReaderActive() override { Stop(); }

  /// Opens the source and fetches the frame that the first request for the next one will get: the one at the in point
  /// (with the option "reverse", at the out point), or the one after `resumeAfter`, all within the limit of the open:
  /// kErrTimeout at it, and E_ABORT at a BreakWait or a Stop. After a failure it delivers nothing, and what it has
  /// started runs on until Stop, which may wait for a read that hangs.
  HRESULT Open(std::u16string_view name, const FrameTimeRecord* resumeAfter = nullptr);

  /// The frame that shows at `time`, or with -N the N-th from the last one; the caller may change it, but for its
  /// picture. A `wait` below 1 is a day. S_FALSE and the last frame again when none follows it, and for a position at
  /// or beyond the end of what the source has; kErrEndOfStream for those when `direct`.
  /// After a failure of a request that is not direct, `frame` is the last frame again, marked as such.
  HRESULT GetFrame(Time time, Time wait, const FrameHints& hints, ComPtr<IPlatformFrame>& frame);
  HRESULT GetFrameByIndex(int32_t index, Time wait, const FrameHints& hints, ComPtr<IPlatformFrame>& frame);

  /// Ends the wait of the request under way with E_ABORT; a later request is not affected. Ends an open under way,
  /// its first frame included, with E_ABORT, and so the open of an engine that a break reaches before its open has
  /// begun: the host's break came after its call to open, which has yet to get here.
  void BreakWait() {
    // Before the event, which a fetch resets before it looks at the open's abort.
    if (!openEnded_) reader_.AbortOpen();
    break_.Set();
  }
  /// Aborts an open or request under way and closes the source. Later requests answer E_ABORT.
  void Stop();
  /// The frame that the last request gave did not reach the host, whose request failed after it: the frame delivered
  /// before it is again the one that the next frame follows. Once for each request, and not while another request or
  /// a stop is under way.
  void ForgetLastDelivery();

  /// Whether the last Open failed because the source's stream ended on the way to its first frame: its connection
  /// closed or failed, not a read that waited too long.
  bool EndedBeforeFirstFrame() const { return endedBeforeFirstFrame_; }

  /// The name given to Open, once that has succeeded.
  std::u16string GetFileName() const { return reader_.GetFileName(); }
  /// Negative when it is not known.
  Time GetLength() { return reader_.GetLength(); }
  /// The format of the frame delivered last; zero when nothing is open.
  FormatDescriptor GetDescriptor() const;
  /// The record of the frame delivered last, for a later Open to resume at.
  FrameTimeRecord GetPositionInfo() const;
  /// Applies an option that can change while the source is open: "time_offset.audio" and its numbered forms.
  void SetOption(std::u16string_view name, std::u16string_view value) { reader_.SetOption(name, value); }

 private:
  /// The reader, as the worker sees it.
  struct Source final : FrameSource {
    explicit Source(MReader& opened) : reader(opened) {}
    HRESULT AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame) override {
      return reader.AssembleFrame(position, abort, frame);
    }
    HRESULT AssembleFrameFrom(Time position, Time earliest, CEvent& abort, ComPtr<IPlatformFrame>& frame) override {
      return reader.AssembleFrame(position, abort, frame, earliest);
    }
    void AssembleUntil(std::optional<Time> last) override { reader.AssembleUntil(last); }
    double GroupLength() const override { return reader.GroupLength(); }
    bool ReadsOn() const override { return reader.ReadsOn(); }
    bool EndingRunCostsPlay() const override { return reader.EndingRunCostsPlay(); }
    MReader& reader;
  };

  Time GetInPoint();
  /// Nothing when the options set none.
  std::optional<Time> GetOutPoint();
  /// Where play backwards starts without an out point: the length, or with pictures the farthest time.
  Time GetEnd();
  PlayRange ReadPlayRange();
  CacheRules ReadCacheRules() const;

  // These run under the request lock.
  HRESULT FetchFirstFrame(const FrameTimeRecord* resumeAfter, const Deadline& deadline);
  HRESULT Serve(Time time, Time wait, const FrameHints& hints, ComPtr<IPlatformFrame>& frame);
  HRESULT Fetch(const FetchRequest& request, bool direct, FrameCacheEntry& entry);
  /// Read from a file that is complete, so that assembling a frame waits on nothing outside.
  bool IsLocalFile() const;
  /// Whether play backwards reaches `target` from the frame delivered last, or from a position goes on, sooner through
  /// runs decoded ahead than by a seek for each frame (`ReadsThrough`).
  bool StepsBackThroughRuns(Time target, const FrameGrid& grid) const;
  void Remember(const FrameCacheEntry& entry, Direction direction);
  ComPtr<IPlatformFrame> RepeatLastFrame() const;
  ComPtr<IPlatformFrame> PausedFrame() const;

  const XMLNodePtr options_;
  MReader reader_;
  Source source_{reader_};
  DecodeAhead decodeAhead_;
  CEvent break_{CEvent::kManualReset};
  std::atomic<bool> stopped_ = false;
  std::atomic<bool> opening_ = false;    ///< While the source opens and its first frame comes, which a break then ends.
  std::atomic<bool> openEnded_ = false;  ///< Until then, a break ends the open.
  std::atomic<bool> endedBeforeFirstFrame_ = false;

  std::mutex requestMutex_;  ///< Held for the whole of an open or a request, waits included.
  FrameCacheEntry lastFrame_;
  /// What the last request replaced, until the next one: the frame delivered last before it, and where play stood.
  std::optional<std::pair<FrameCacheEntry, PlayState>> before_;
  bool isOpen_ = false;

  mutable std::mutex stateMutex_;  ///< With the request lock to write these two; either to read them.
  PlayState state_;
  FormatDescriptor descriptor_;
};

}  // namespace drevo
