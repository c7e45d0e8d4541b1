// Where the MPEG-1 and MPEG-2 pictures given to a decoder show, told by their groups where their stamps do not.
#pragma once

#include <cstdint>
#include <optional>

#include "decoders/mpeg2/headers.h"

namespace drevo::mpeg2 {

/// A decoder holds the last reference picture back until the next one comes, and a drain gives it out with no stamp:
/// many containers stamp only the pictures that show as they are decoded. Where the B pictures stored after it are
/// missing, as where a file was cut short, the picture before it does not end where it starts. Its temporal reference
/// counts the pictures of its group as they show, so a picture of that group whose start is known tells its own: one
/// with a stamp, or a reference picture before it, which starts where the decoder puts it, at the decoding time of the
/// packet that lets it out. The first reference picture of a group whose B pictures are all missing has no such
/// picture: it shows as many pictures after the end of the group before as its temporal reference counts, and that
/// group ends where its last picture does, whose temporal reference is the highest of the group.
class DisplayOrder {
 public:
  void Reset() { *this = {}; }
  /// Each picture packet as it goes to the decoder, with its stamps in the stream's time base. Answers what its
  /// headers tell of the picture; nothing where no picture header begins before its first slice.
  std::optional<PictureOrder> Note(ByteSpan packet, int64_t stamp, int64_t decodingStamp);

  /// A picture of the group whose start is known, and how many pictures after that one the other shows.
  struct Place {
    int64_t stamp;
    int pictures;
  };
  /// Of the last reference picture noted; nothing when no picture of its group has a start that is known.
  std::optional<Place> LastReferencePlace() const;
  /// The same of the reference picture noted before it, as it stood then: the decoder lets that picture out as it
  /// decodes the last one.
  std::optional<Place> HeldReferencePlace() const { return held_; }

 private:
  struct Placed {
    int64_t group;
    uint16_t temporalReference;
  };
  struct Stamped : Placed {
    int64_t stamp;
  };

  int64_t group_ = 0;  ///< Counts the group headers noted.
  /// Of the group being noted and of the one before it, as far as the temporal references noted tell: a group read
  /// from its start shows one picture more than its highest.
  int shownInGroup_ = 0;
  int shownInGroupBefore_ = 0;
  std::optional<Placed> reference_;
  std::optional<Stamped> stamped_;  ///< The latest picture noted whose start is known.
  std::optional<Place> held_;
};

/// Where a reference picture without a stamp that the decoder let out as it decoded a packet of decoding stamp
/// `letOut` shows, where that differs from the stamp: the next reference picture is decoded as the one before it
/// shows, so the stamp holds unless pictures were lost between the two, as to damage that the demuxer read past. Then
/// the stamp lies later than `held`, where the picture's group puts it, by more than a picture and a half (pulldown
/// shows a picture for three fields, which its group does not count). Stamps and `frameDuration` in the stream's time
/// base.
std::optional<int64_t> HeldReferenceStart(int64_t letOut, std::optional<DisplayOrder::Place> held,
                                          int64_t frameDuration);

}  // namespace drevo::mpeg2
