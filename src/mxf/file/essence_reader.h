// Reading the element of one track in one edit unit, in either of the two wrappings.
#pragma once

#include <list>

#include "mxf/file/crypto.h"
#include "mxf/file/edit_unit.h"
#include "mxf/file/index_table.h"
#include "mxf/metadata/tracks.h"

namespace drevo::mxf {

/// For one thread at a time. What it is constructed with must outlive it.
class EssenceReader {
 public:
  virtual ~EssenceReader() = default;

  Rational EditRate() const { return editRate_; }
  int64_t Duration() const { return duration_; }

  /// Gives the empty `packet` the track's element, or the `skip`-th behind it.
  virtual HRESULT Read(const TrackRecord& track, int64_t unit, size_t skip, AVPacket& packet) = 0;

 protected:
  Rational editRate_;
  int64_t duration_ = 0;
};

/// Each edit unit is a content package with an element for every track.
class FrameWrappedReader final : public EssenceReader {
 public:
  FrameWrappedReader(CFileReader& file, const Body& body, CIndexTable& index,
                     const std::vector<CCryptoContext>& contexts)
      : file_(file), body_(body), index_(index), contexts_(contexts) {}

  /// Finds the element of each track in the first package, and removes the tracks that cannot be read.
  HRESULT Open(std::vector<TrackRecord>& tracks);
  HRESULT Read(const TrackRecord& track, int64_t unit, size_t skip, AVPacket& packet) override;

 private:
  struct CachedUnit {
    int64_t unit;
    CEditUnit package;
  };

  HRESULT AssignElement(const CEditUnit& package, size_t element, std::vector<TrackRecord>& tracks) const;
  HRESULT ReadElement(CEditUnit& package, const TrackRecord& track, size_t skip, AVPacket& packet) const;
  /// Brings the unit to the front of the cache, from the file if need be.
  HRESULT SelectEditUnit(int64_t unit);

  CFileReader& file_;
  const Body& body_;
  CIndexTable& index_;
  const std::vector<CCryptoContext>& contexts_;

  /// The packages used last, newest first, so that tracks at slightly different positions share one read of each. They
  /// hold what their tracks have not read yet; a track that reads an element again reads its package anew.
  std::list<CachedUnit> cache_;
  size_t cacheCapacity_ = 2;
  ElementBuffers buffers_;
};

/// One element holds the whole clip of the only track.
class ClipWrappedReader final : public EssenceReader {
 public:
  ClipWrappedReader(CFileReader& file, CIndexTable& index) : file_(file), index_(index) {}

  /// Sound is cut into edit units at `soundEditRate`, pictures as the index says.
  HRESULT Open(const Body& body, const TrackRecord& track, std::optional<Rational> soundEditRate);
  HRESULT Read(const TrackRecord& track, int64_t unit, size_t skip, AVPacket& packet) override;

 private:
  HRESULT OpenSound(const TrackRecord& track, Rational editRate);
  /// At 30000/1001 the edit units differ by a sample, so that sound and picture never drift apart.
  int64_t SoundOffsetOf(int64_t unit) const;

  CFileReader& file_;
  CIndexTable& index_;
  int64_t valueStart_ = 0;
  int64_t valueLength_ = 0;
  std::optional<SoundFormat> sound_;
};

}  // namespace drevo::mxf
