// Turns rough seeks into an exact one: seek to a guess, judge the landing, and guess again until it is good.
#pragma once

#include <optional>

#include "reader/sources/ffmpeg/index_gen.h"
#include "reader/sources/ffmpeg/landing.h"

namespace drevo {

/// The work of one seek. The kinds differ in what a guess is and how the next one is made; guess 0 is the start of the
/// source, which is always good enough, so every search ends.
class Positioner {
 public:
  virtual ~Positioner() = default;

  /// Seeks to the current guess. `Run` does so when it is due; call it first to learn whether the input can seek.
  HRESULT Jump();

  /// Reads until the landing is good and answers the packets to hand out first. After `kErrTimeout` it can be called
  /// again and goes on where it stopped.
  HRESULT Run(PacketList& packets, uint32_t timeoutMs);

 protected:
  Positioner(SeekableInput& input, Time target, Landing::Entry wanted, int flags, int64_t guess)
      : input_(input), target_(target), flags_(flags), guess_(guess), wanted_(wanted) {}

  virtual HRESULT SeekToGuess() { return input_.SeekToTime(guess_, flags_); }
  /// Whether the first entry that the current guess leads to is known to be the last one in time.
  virtual bool KnowsEntry() const { return false; }
  /// A better guess, judged by the first time in the lead stream; nothing to read on from here.
  virtual std::optional<int64_t> Refine(Time /*landedAt*/) { return std::nullopt; }
  /// An earlier guess, after this one gave no entry. `reached` is the time that was too late; `kNoTime` stands for the
  /// end of the input and for a failure.
  virtual int64_t BackOff(Time reached) = 0;

  /// The guess, as a time, but no later than the end of the input.
  Time GuessWithinInput() const;

  SeekableInput& input_;
  const Time target_;
  const int flags_;
  int64_t guess_;

 private:
  /// True when the landing has settled.
  bool Judge(ComPtr<MPacket> packet);
  HRESULT RetreatFromFailure(HRESULT failure);
  void GuessAgain(int64_t guess);

  const Landing::Entry wanted_;
  /// Empty while a seek is due.
  std::optional<Landing> landing_;
  bool refined_ = false;
  bool checkedFirst_ = false;  ///< The first packet since the jump has been judged.
  bool checkedLead_ = false;   ///< The same for the first packet of the lead stream.
  bool rewinding_ = false;     ///< The start is sought by the input's plainest way, since its seek landed later.
  bool endReviewed_ = false;
  int guesses_ = 0;
};

/// For containers whose seek finds key frames, though maybe by decoding time or behind the target. Without `exact` the
/// first key frame is taken wherever it lies.
class TimePositioner final : public Positioner {
 public:
  /// The first seek goes to `guess`, the target unless given.
  TimePositioner(SeekableInput& input, Time target, int flags, bool exact, std::optional<Time> guess = {});

 private:
  int64_t BackOff(Time reached) override;

  Time step_ = 0;
};

/// For video in containers that are sought by bytes. It first homes in by bisection on a place as far before the target
/// as the key frames that the input has read lie apart, then reads from ever further back until it has met a key frame.
/// Where that spacing is not yet known, it homes in on the target itself. Its first guess lies before that place by
/// as much as the input's seeks by bytes have lately landed behind their guesses, and each landing teaches the input.
class BytePositioner final : public Positioner {
 public:
  BytePositioner(SeekableInput& input, Time target);

 private:
  BytePositioner(SeekableInput& input, Time target, Time spacing);

  std::optional<int64_t> Refine(Time landedAt) override;
  int64_t BackOff(Time reached) override;
  std::optional<Time> Bisect() const;

  const Time spacing_;
  const Time aim_;
  /// Guesses known to land before and behind the aim.
  std::optional<Time> early_, late_;
  bool homing_ = true;
  int probes_ = 0;
  Time step_ = 0;
};

/// For containers whose seeks land at a guess and stamp what they find there with the time asked for: only from the
/// start do the stamps hold, so every seek reads on from there.
class StartPositioner final : public Positioner {
 public:
  /// With `rewinds`, the start is sought by the input's plainest way, as that of an input that cannot seek, whose
  /// demuxer's seek to the start may still ask for bytes further on.
  StartPositioner(SeekableInput& input, Time target, bool rewinds = false)
      : Positioner(input, target, Landing::Entry::kLastStampedKeyFrameInTime, AVSEEK_FLAG_BACKWARD, 0),
        rewinds_(rewinds) {}

 private:
  HRESULT SeekToGuess() override { return rewinds_ ? input_.Rewind() : Positioner::SeekToGuess(); }
  int64_t BackOff(Time) override { return 0; }

  const bool rewinds_;
};

/// For a bare stream whose seek points were counted: the first seek goes by bytes to the one before the target, where
/// the first picture is stamped; a later one reads from the start. FFmpeg's seek by time would read the whole stream
/// in search of a stamp.
class BareStreamPositioner final : public Positioner {
 public:
  BareStreamPositioner(SeekableInput& input, Time target, int64_t position)
      : Positioner(input, target, Landing::Entry::kLastStampedKeyFrameInTime, AVSEEK_FLAG_BYTE, position) {}

 private:
  HRESULT SeekToGuess() override { return input_.SeekToByte(guess_); }
  int64_t BackOff(Time) override { return 0; }
};

/// The same with the help of the index, which the input feeds while it is read. Its guesses are byte positions.
class IndexPositioner final : public Positioner {
 public:
  IndexPositioner(SeekableInput& input, const MIndexGen& index, Time target);

 private:
  IndexPositioner(SeekableInput& input, const MIndexGen& index, Time target, MIndexGen::Position first);

  HRESULT SeekToGuess() override { return input_.SeekToByte(guess_); }
  /// The index read the stretch from the key frame to the target without a gap, so no other key frame lies between.
  bool KnowsEntry() const override { return knownEntry_ == guess_; }
  int64_t BackOff(Time reached) override;

  const MIndexGen& index_;
  const std::optional<int64_t> knownEntry_;
  int64_t step_ = 0;
};

}  // namespace drevo
