// Learning the format of a track from its descriptor and its first edit unit, for each kind of essence.
//
// S_FALSE means that the descriptor lacks what is needed.
#pragma once

#include "mxf/essence/data_source.h"
#include "mxf/essence/essence_format.h"

namespace drevo::mxf {

HRESULT DescribeDV(const IDataSource& source, EssenceFormat& format);
/// kErrInvalidMediaType without a sequence header and its extension, and so for MPEG-1.
HRESULT DescribeMpeg2(const IDataSource& source, EssenceFormat& format);
HRESULT DescribeMpeg4(const IDataSource& source, EssenceFormat& format);
/// E_FAIL unless every picture stands alone.
HRESULT DescribeAvcIntra(const IDataSource& source, EssenceFormat& format);
HRESULT DescribeJpeg2000(const IDataSource& source, EssenceFormat& format);

HRESULT DescribePcm(const IDataSource& source, EssenceFormat& format);
HRESULT DescribeAlaw(const IDataSource& source, EssenceFormat& format);
HRESULT DescribeD10Sound(const IDataSource& source, EssenceFormat& format);

/// The stored size and the aspect ratio that the descriptor gives.
HRESULT ReadPictureDescriptor(const TrackRecord& track, EssenceFormat& format);

}  // namespace drevo::mxf
