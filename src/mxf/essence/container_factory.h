// Choosing the essence container for a track.
#pragma once

#include <memory>

#include "mxf/essence/container.h"

namespace drevo::mxf {

/// Null for essence that we cannot read.
std::unique_ptr<CDataContainer> CreateMXFContainer(const IDataSource& source,
                                                   StereoView view = StereoView::kLeftOrOnly);

}  // namespace drevo::mxf
