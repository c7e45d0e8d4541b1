// The containers of all tracks of a source, read together in time order.
#pragma once

#include <memory>
#include <optional>

#include "media/ffmpeg/format_holder.h"
#include "mxf/essence/container.h"
#include "mxf/mxf_parser.h"

namespace drevo::mxf {

/// The part of the essence that is the material, in edit units.
struct MaterialRange {
  /// What comes before it is there for the decoder's sake, and has negative times.
  int64_t origin = 0;
  int64_t length = 0;  ///< 0 for all that follows.
};

/// For one thread at a time; the parser must outlive it.
class TrackReaders {
 public:
  /// Adds a stream to the holder's context for each track that can be read. A picture track that cannot is a failure.
  HRESULT Build(const CMXFParser& parser, AVFormatContextFFM& holder);

  /// Makes times count from the start of `range`, and sets the durations of `context` to it.
  void Trim(MaterialRange range, AVFormatContext& context);

  /// To the edit unit that starts nearest to `time`, or with `covering` to the one that shows then. A negative time
  /// counts edit units back from the end.
  void Seek(Time time, bool covering);

  /// The next packet of `track`, or for a negative one of the track that lags most. As `ReadNextSample`, with
  /// kErrEndOfStream for an edit unit beyond the material.
  HRESULT ReadTrackPacket(int track, AVPacket& packet);

  /// After a seek far beyond the end, which asks for the last frame: goes back one more edit unit each time, because
  /// the file may end before its index does. False when that is not the case, or has been tried often enough.
  bool StepBack();

  /// Where each track stands: a read that fails has moved on where this has changed.
  std::vector<Time> Places() const;

 private:
  /// Brings the other tracks back to `pictures`, where the pictures start after a seek, at the key frame before the
  /// time: sound that begins at the time itself lacks what its decoder needs before it, and so would the frame's
  /// margin.
  void AlignWithPictures(Time pictures);
  /// The track that lags most among those that have anything left; -1 when none has.
  int ChooseTrack() const;
  bool IsBeyondMaterial(const AVPacket& packet) const;

  std::vector<std::unique_ptr<CDataContainer>> containers_;
  MaterialRange range_;
  /// Of the next step back; 0 when none is to be made.
  int64_t nextStep_ = 0;
};

}  // namespace drevo::mxf
