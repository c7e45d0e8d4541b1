// One content package of frame-wrapped essence, read at once and shared by the tracks.
#pragma once

#include "media/ffmpeg/owners.h"
#include "mxf/file/partition.h"

namespace drevo::mxf {

/// Makes the empty `packet` a copy of `bytes`.
HRESULT CopyToPacket(ByteView bytes, AVPacket& packet);

/// Counted buffers for the elements of content packages, each used again once no package or packet holds it: fresh
/// memory for every package costs the system a page fault every few kilobytes. Any thread may release a buffer.
class ElementBuffers {
 public:
  /// Of at least `size` bytes, for the element at that place in its package.
  AVBufferPtr Get(size_t element, size_t size);

 private:
  struct Pool {
    AVBufferPoolPtr pool;
    size_t size = 0;
  };
  std::vector<Pool> pools_;
};

/// The one read puts each element into a counted buffer of its own, so that a packet can take it without a copy. A
/// package that is kept holds only what its tracks have not taken yet: a buffer kept after its packet has gone would
/// send every later read into memory that has left the processor's caches.
class CEditUnit {
 public:
  /// `offsets` are those of the elements within `place`. What the file holds of them is kept.
  HRESULT Load(CFileReader& file, const Body::Extent& place, std::span<const int64_t> offsets, ElementBuffers& buffers);
  /// For a package whose layout the index does not give: reads all of `place` and finds the elements by walking the
  /// KLVs. An element begins at each item, and a fill item belongs to the element before it.
  HRESULT LoadByWalking(CFileReader& file, const Body::Extent& place, ElementBuffers& buffers);

  size_t ElementCount() const { return elements_.size(); }
  /// The key that the element begins with, whether or not its value is there.
  std::optional<UL> KeyOf(size_t element) const;
  /// The KLV that the element begins with, or the `skip`-th behind it. Nothing unless all of its value is there, and
  /// nothing once a packet has taken it.
  std::optional<Klv> FindKlv(size_t element, size_t skip = 0) const;
  /// The KLV that the element begins with where the end of the file cut its value short, with the part of the value
  /// that the file holds.
  std::optional<Klv> FindCutKlv(size_t element) const;
  /// Whether that KLV is one that a packet has taken, so that only a new read of the package has it again.
  bool HasGivenAway(size_t element, size_t skip = 0) const;
  /// Whether what was read of it reaches the end of the file, which may have cut its last elements short.
  bool ReachesEndOfFile() const { return reachesEndOfFile_; }
  /// Gives the empty `packet` a value that `FindKlv` has found. The value of an element that holds nothing else goes
  /// to the packet with its buffer, and the package no longer has it.
  HRESULT MakePacket(ByteView value, AVPacket& packet);

 private:
  struct Element {
    AVBufferPtr buffer;
    ByteView bytes;
    /// The value of its only KLV, which is followed by the zeros that decoders want behind a packet.
    ByteView padded;
    /// That KLV has gone to a packet with the buffer; nothing else was in the element.
    bool givenAway = false;
  };

  /// The element that holds the `skip`-th KLV from the start of `element`, and that KLV unless the element has given
  /// it away. Nothing where the package ends first.
  struct Found {
    size_t element = 0;
    std::optional<Klv> klv;
  };
  std::optional<Found> Walk(size_t element, size_t skip) const;

  /// Gives each element a buffer of its own, of the size that `offsets` leave it within `size` bytes.
  HRESULT Allocate(std::span<const int64_t> offsets, int64_t size, ElementBuffers& buffers,
                   std::vector<std::span<uint8_t>>& targets);
  static void Pad(Element& element);

  std::vector<Element> elements_;
  bool reachesEndOfFile_ = false;
};

}  // namespace drevo::mxf
