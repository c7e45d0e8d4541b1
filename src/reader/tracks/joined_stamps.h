// Where decoding a stream of sound from the start of a file without an index puts its blocks. The blocks join up as
// they are decoded, unless a stamp lies more than a jitter from where those before it end, and so a stamp that jumps by
// less, as where pieces of a transport stream were joined one after the other, moves every block after it off its own
// stamp. Only the stamps from the start tell by how much; they are read once per file, and only as far as the
// positions asked for, by a demuxer of the file's own that hands on the packets of that one stream. Nothing is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "drevo/com_ptr.h"
#include "drevo/records.h"
#include "media/ffmpeg/api.h"
#include "media/ffmpeg/format_holder.h"
#include "platform/sync/event.h"

namespace drevo {

/// For one thread at a time.
class JoinedStamps {
 public:
  /// Whether `context` is a program or transport stream and the sound that `parameters` describe is coded.
  static bool Walks(const AVFormatContext& context, const AVCodecParameters& parameters);
  /// For the coded sound of `stream` in `context`, read from the local file at `path`; nothing where it `Walks` not,
  /// and where the file cannot be opened again. `jitter`: smaller gaps and overlaps between stamps are joined up.
  static std::optional<JoinedStamps> Open(std::u16string_view path, const AVFormatContext& context,
                                          const AVStream& stream, Time jitter);

  /// Reads the stamps as far as `stamp` and somewhat beyond; false where abort was set first. Stamps are 100 ns, as the
  /// container gives them, with its start time.
  bool WalkTo(Time stamp, const CEvent& abort);
  /// How far beyond its stamp decoding from the start puts the block stamped `stamp`; nothing before the walk has got
  /// that far, or where the stamps went back.
  std::optional<Time> ShiftOf(Time stamp) const;

 private:
  JoinedStamps(ComPtr<AVFormatContextFFM> input, int id, AVRational base, int rate, int frameSize, int64_t reach)
      : input_(std::move(input)), id_(id), base_(base), rate_(rate), frameSize_(frameSize), reach_(reach) {}

  /// Takes the next packet of the stream; false at the end, or where the stamps can no longer be followed.
  bool Step();
  void Take(int64_t stamp, int64_t duration);

  ComPtr<AVFormatContextFFM> input_;
  int id_;  ///< Of the stream in the file, the same for both demuxers.
  AVRational base_;
  int rate_;
  int frameSize_;  ///< Samples of a block without a duration, or 0 where they vary.
  int64_t reach_;  ///< The jitter, in the stream's time base.
  bool ended_ = false;
  bool unordered_ = false;      ///< The stamps went back.
  int64_t walked_ = INT64_MIN;  ///< The last stamp read.
  std::optional<double> next_;  ///< Where the next block goes, exactly, in the stream's time base.
  /// Each stamp from which the shift differs from the one before, with that shift, in order.
  std::vector<std::pair<int64_t, double>> shifts_;
};

}  // namespace drevo
