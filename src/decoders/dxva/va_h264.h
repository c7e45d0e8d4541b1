// Translates our records of an H.264 picture into VA-API's, which say the same in another shape.
#pragma once

#include <va/va.h>

#include <span>

#include "decoders/dxva/h264_records.h"

namespace drevo {

// `surfaces` are what the records' indices stand for.

VAPictureParameterBufferH264 ToVaPicture(const DXVA_PicParams_H264& params, std::span<const VASurfaceID> surfaces);
VAIQMatrixBufferH264 ToVaMatrix(const DXVA_Qmatrix_H264& matrix);
/// For a data buffer that holds this slice's unit alone, `unitSize` bytes without the start code.
VASliceParameterBufferH264 ToVaSlice(const DXVA_Slice_H264_Long& slice, size_t unitSize,
                                     const VAPictureParameterBufferH264& picture,
                                     std::span<const VASurfaceID> surfaces);

}  // namespace drevo
