// Learning from frame-wrapped essence itself what its index does not say.
#pragma once

#include "mxf/file/index_table.h"
#include "mxf/file/partition.h"
#include "mxf/file/scan_limit.h"

namespace drevo::mxf {

/// Indexes every whole content package, up to the first that is made of other items than the first one. With
/// `learnsPictureOrder`, for MPEG-2 pictures, their headers tell which are key frames and where each shows. Headers in
/// `known`, which a scan for partitions read, are not read again; so too below.
HRESULT BuildIndexFromEssence(CFileReader& file, const Body& body, Rational editRate, const ScanLimit& limit,
                              bool learnsPictureOrder, CIndexTable& index, const KlvHeaderMemo& known);

/// A file cut short may hold more edit units than its index places, or fewer: follows the content packages from the
/// last unit that the index places within the file to the end of `body`, and ends the index with those that hold their
/// pictures whole. Leaves an index that does not lead to a package as it is. Long groups of MPEG-2 pictures are
/// followed from the key frame of the last unit placed, and with `learnsPictureOrder` keep their order.
HRESULT FollowEssenceBeyondIndex(CFileReader& file, const Body& body, const ScanLimit& limit, bool learnsPictureOrder,
                                 CIndexTable& index, const KlvHeaderMemo& known);

/// At a constant bit rate the bytes of `body` hold so many whole edit units, but a file cut short also holds the
/// pictures of the unit that its end falls in, whole or not, the first unit among them. Counts that unit when they are
/// whole: what the end left out of the rest of it reads as missing.
HRESULT CountUnitCutShort(CFileReader& file, const Body& body, const ScanLimit& limit, CIndexTable& index);

/// Measures the first content package when the index does not say where its elements are, or is wrong about it.
HRESULT CheckElementLayout(CFileReader& file, const Body& body, const ScanLimit& limit, CIndexTable& index);

}  // namespace drevo::mxf
