// Sets of files that belong together without a list that says so.
#pragma once

#include "mxf/clips/channel.h"

namespace drevo::mxf {

/// A channel for the picture file and one for each sound file that its `producer` would have put beside it.
/// kErrFileNotFound when there is none.
HRESULT OpenCompanionSet(std::u16string_view picturePath, Producer producer, const AbortFlag* abort,
                         std::vector<CMXFChannel>& channels);

/// A channel for each of the `tracks` of the file at `path` whose essence file can be read, up to the first that is
/// missing. kErrFileNotFound unless that makes two.
HRESULT OpenExternalEssence(std::u16string_view path, std::span<const TrackRecord> tracks, const AbortFlag* abort,
                            std::vector<CMXFChannel>& channels);

}  // namespace drevo::mxf
