// Counts the pictures of H.264 or HEVC video without a container, which stamps none and states no length, by the
// headers of their slices alone, and finds the places in the bytes where a decoder can start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "decoders/bitstream/nal_units.h"
#include "media/ffmpeg/interrupt.h"
#include "platform/os/file.h"
#include "platform/sync/clock.h"

namespace drevo {

enum class BareCoding { kH264, kHevc };

/// A place where a decoder that starts there gives, as its first picture, the `picture`th that a decode from the start
/// of the stream shows, counting from 0.
struct BareSeekPoint {
  int64_t position = 0;  ///< Of the first byte of the access unit's first start code.
  int64_t picture = 0;
};

struct BareStreamPictures {
  int64_t pictures = 0;                   ///< That a decoder shows, reading the stream from its start.
  std::vector<BareSeekPoint> seekPoints;  ///< In the order of the stream.
};

/// Fed the units of one stream in order, it counts the pictures that a decoder shows of them. A picture begins with
/// its first slice. In H.264, a field that completes a pair begins none, nor does a slice that comes before the
/// parameter sets it needs or before the first instant refresh or recovery point, nor one that shows before a first
/// recovery point that it follows, which FFmpeg's decoder does not show.
/// In HEVC, whose decoder takes the parameter sets that FFmpeg finds further on, neither does a picture that leads a
/// random access point where a decoder starts afresh, as those are skipped, nor one of a layer above the base.
class BarePictureCounter {
 public:
  explicit BarePictureCounter(BareCoding coding) : coding_(coding) {}

  /// `head` is the start of a unit from its header on, cut short wherever, that begins at byte `position`.
  void Unit(ByteSpan head, int64_t position);
  /// Once the last unit is in: a seek point's pictures that lead it are known only once the next one comes.
  BareStreamPictures Finish();

  /// How much of a unit's start `Unit` wants to see, where the unit is that long.
  static constexpr size_t kHeadBytes = 1024;

 private:
  struct Field {
    bool bottom = false;
    uint32_t frameNum = 0;
  };
  struct SpsFacts {
    uint32_t log2MaxFrameNum = 4;
    bool frameMbsOnly = true;
    bool separateColourPlane = false;
    std::optional<uint32_t> log2MaxOrderLsb;  ///< Where pictures carry their order counts' low bits.
  };
  /// The first recovery point of a stream without an instant refresh before it: a decoder that starts there leaves
  /// out the pictures decoded after it that show before it.
  struct RecoveryStart {
    uint32_t orderLsb = 0;
    uint32_t maxOrderLsb = 0;
  };

  void H264Unit(ByteSpan head, int64_t position);
  void HevcUnit(ByteSpan head, int64_t position);
  void BeginPicture(int64_t position, bool isSeekPoint);
  void EndAccessUnitPrefix() { prefixStart_.reset(); }
  /// Keeps the latest random access point as a seek point, unless a decodable picture leads it.
  void SettleCandidate();

  BareCoding coding_;
  int64_t pictures_ = 0;
  std::vector<BareSeekPoint> seekPoints_;
  std::optional<int64_t> prefixStart_;  ///< Of the units that open the next access unit, once one has come.

  // H.264
  std::map<uint32_t, SpsFacts> sequences_;
  std::map<uint32_t, uint32_t> pictureSets_;  ///< The sequence set that each picture set names.
  std::optional<Field> unpairedField_;
  bool recovered_ = false;                      ///< An instant refresh or a recovery point has come.
  bool recoversNext_ = false;                   ///< An SEI of a recovery point came for the next picture.
  std::optional<RecoveryStart> recoveryStart_;  ///< Until a later reference picture shows after it.

  // HEVC
  bool afterEndOfSequence_ = false;
  bool seenRandomAccess_ = false;
  bool skipsLeading_ = false;  ///< The latest random access point's RASL pictures are skipped from the start too.
  /// The latest random access point, until the pictures that lead it have passed: a decoder that starts there skips
  /// its RASL pictures, and begins with its first RADL picture, which shows no key frame.
  struct Candidate {
    BareSeekPoint point;
    bool hasDecodableLeading = false;
  };
  std::optional<Candidate> candidate_;
};

/// Where to search a buffer of a stream: hands `counter` each unit whose start lies before `bytes`' end, with as much
/// of its start as it wants, and answers how many bytes were used; the rest must come again in front of the next.
/// With `atEnd` the buffer is the last, and all of it is used. `offset` is where the buffer lies in the stream.
size_t FeedUnits(ByteSpan bytes, int64_t offset, bool atEnd, BarePictureCounter& counter);

/// Takes a piece of a file, which lies at `offset`, and answers how many of its bytes it has used; the rest comes again
/// in front of the next piece. With `atEnd` the piece is the last.
using PieceConsumer = std::function<size_t(ByteSpan bytes, int64_t offset, bool atEnd)>;

/// Hands `consume` the bytes of `file` from `from` up to `to` or its end, in large pieces. False where a read fails,
/// `abort` is set, or `giveUp` passes first.
bool ReadInPieces(const File& file, int64_t from, int64_t to, const AbortFlag& abort, const Deadline& giveUp,
                  const PieceConsumer& consume);

/// Reads the local file `path` through, and counts its pictures. Nothing where it cannot be read whole, `abort` is
/// set while it reads, or `giveUp` passes first.
std::optional<BareStreamPictures> CountBarePictures(std::u16string_view path, BareCoding coding, const AbortFlag& abort,
                                                    const Deadline& giveUp = Deadline::Never());

}  // namespace drevo
