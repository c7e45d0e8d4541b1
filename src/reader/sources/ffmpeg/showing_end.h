// Where the pictures of a stream stop showing, from those at its end, for containers that stamp only some of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "decoders/mpeg2/headers.h"
#include "media/ffmpeg/packet.h"

namespace drevo {

/// A picture as its packet is read, in coding order. Times are in the stream's time base.
struct CodedPicture {
  std::optional<int64_t> stamp;  ///< When it starts to show, where its packet says.
  int64_t duration = 0;          ///< How long it shows: with repeated fields, three of them rather than two.
  bool bidirectional = false;    ///< A B picture, which shows before the reference picture decoded just ahead of it.
  std::optional<mpeg2::PictureOrder> order;  ///< Of MPEG video, where it shows within its group.
  int64_t position = -1;                     ///< Of its packet in the file.
};

/// Where the last of `pictures` stops showing, counted on from the last one to show that has a stamp, by the durations
/// of those that show after it; or where the order of its group puts the last reference picture, where B pictures that
/// were to show before it are missing. Nothing when none has a stamp.
std::optional<int64_t> ShowingEnd(std::span<const CodedPicture> pictures);

/// Where the first of `pictures`, which start the stream, starts to show: counted back from the first one to show that
/// has a stamp, by the durations of those that show before it. Nothing when none has a stamp.
std::optional<int64_t> ShowingStart(std::span<const CodedPicture> pictures);

/// Whether the first `pictures` of a stream, as far as they have been read, tell where it starts to show as all of them
/// would: once a picture with a stamp has its place in the order they show. The last reference picture read has none
/// yet, as the B pictures stored after it show before it.
bool SettlesShowingStart(std::span<const CodedPicture> pictures);

/// Whether `pictures`, read from a place within a stream on to its end, tell where it stops showing as all of it would.
/// The first may be the rest of one that the place cut. Of MPEG video (`isMpeg`), whatever is stored before a reference
/// picture shows before all that is stored from there on, so a stamp from the first whole reference on tells the end.
/// Other video shows a picture, at the latest, once `reorder` more have been decoded: a stamp with more than that many
/// whole pictures before it tells, with a margin for a reordering that FFmpeg found shallower than it is.
bool HoldsShowingEnd(std::span<const CodedPicture> pictures, bool isMpeg, int reorder);

/// How many pictures from the start of a stream of other than MPEG video tell where it starts to show: a picture
/// shows, at the latest, once `reorder` more have been decoded, so none after these shows before a stamped one of the
/// first few, with the margin above.
size_t PicturesThatStartShowing(int reorder);

/// Whether those `pictures` tell it: a short stream gives all it has, a longer one needs a stamp among its first few.
bool HoldsShowingStart(std::span<const CodedPicture> pictures, int reorder);

/// Whether the MPEG-1 or MPEG-2 picture in `packet` is a B picture.
bool IsBidirectionalPicture(const AVPacket& packet);

}  // namespace drevo
