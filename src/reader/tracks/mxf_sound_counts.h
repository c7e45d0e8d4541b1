// How many samples of sound the frame-wrapped PCM elements of an MXF file hold. Each edit unit carries an element of
// its own length, and decoding from the start puts an element's sound where the samples of all the elements of its
// track before it end. Writers share 29.97 frames of 48 kHz among the edit units in sequences of their own (ffmpeg 1602
// and 1601 over five units, GStreamer 1602 and 1601 in turn), which a seek does not see in the stamps: FFmpeg stamps
// an element after a seek by the sequence of the standard, our reader by its edit unit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/file.h"
#include "platform/sync/event.h"

namespace drevo {

/// The elements of the file, each found with one small read of its key and length, and only as far as a request
/// needs; nothing else is read. For one thread at a time.
class MxfSoundCounts {
 public:
  /// Nothing when `path` is not a local file that starts with an MXF partition. `blockAlign` is the bytes of a sample
  /// on every channel.
  static std::optional<MxfSoundCounts> Open(std::u16string_view path, int blockAlign);

  /// Where an element stands in its track.
  struct Place {
    int64_t element = 0;        ///< How many of its track come before it.
    int64_t samplesBefore = 0;  ///< What those hold.
  };

  /// Of the element whose KLV starts at `offset` in the file, as FFmpeg's demuxer tells it.
  std::optional<Place> AtOffset(int64_t offset, const CEvent& abort);
  /// Of the `element`-th of the track whose element there holds `bytes`, for a reader that tells only its edit unit;
  /// the tracks of one layout hold as many samples in each.
  std::optional<Place> AtElement(int64_t element, int64_t bytes, const CEvent& abort);

 private:
  /// The elements of one track, by the last four bytes of their key.
  struct Track {
    std::vector<int64_t> offsets;
    std::vector<int64_t> bytesBefore{0};  ///< Before each element, and after the last one.
  };

  MxfSoundCounts(File file, int blockAlign) : file_(std::move(file)), blockAlign_(blockAlign) {}

  /// Finds the next sound element; false at the end of the file, at damage or when `abort` is set.
  bool ReadOn(const CEvent& abort);
  Place PlaceOf(const Track& track, int64_t element) const;

  File file_;
  int blockAlign_;
  int64_t next_ = 0;  ///< Of the KLV after the last one read.
  bool ended_ = false;
  int64_t elementsWithoutSound_ = 0;  ///< Of the essence read that is not sound.
  std::map<uint32_t, Track> tracks_;
};

}  // namespace drevo
