// What MPEG-2 pictures say of their own order, for essence that no index describes: which pictures each depends on,
// and where each shows. An index built from such essence would otherwise take every picture for a key frame.
#pragma once

#include <optional>
#include <vector>

#include "decoders/mpeg2/headers.h"
#include "mxf/file/index_segment.h"

namespace drevo::mxf {

/// Of the picture that an element of MPEG-2 video begins with, from as many of its first bytes as are at hand.
/// Nothing when they are not MPEG-2 video, or end before its picture header.
std::optional<mpeg2::PictureOrder> ReadPictureOrder(ByteView element);

/// The index entries of pictures given in stored order, without their stream offsets: flags, the offset to the key
/// frame that decoding must start at, and, in the entry of each place in display order, the offset to where the
/// picture that shows there is stored. `keyBefore`, negative, is where the key frame lies that the pictures before the
/// first depend on, if there are such pictures; the first must then begin a group.
///
/// A picture shows at the first place of its group plus its temporal reference, as a decoder that reads from the
/// start shows it. A group that the end of a file cut short keeps the places of the pictures it lost: their entries
/// lead beyond every picture, and a picture that shows beyond the last entry has none, as a writer leaves them.
/// Nothing when the pictures contradict themselves, or reach farther than an entry can say.
std::optional<std::vector<IndexEntry>> OrderPictures(std::span<const mpeg2::PictureOrder> pictures,
                                                     std::optional<int64_t> keyBefore = std::nullopt);

}  // namespace drevo::mxf
