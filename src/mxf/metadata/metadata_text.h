// The header metadata as text: all of it as SMPTE 434 XML, or one property by its path.
#pragma once

#include <optional>
#include <string>

#include "mxf/metadata/header_metadata.h"

namespace drevo::mxf {

/// Every set that can be reached from the preface. Nothing without a preface, and when the text would be too long.
std::optional<std::u16string> WriteMetadataXML(const HeaderMetadata& metadata);

/// The first property, depth first from the preface, that lies in sets of the given names and has the last one, as in
/// "MaterialPackage::TimelineTrack::ComponentLength". Sets in between need not be named. Ignores case.
std::optional<std::u16string> GetPropertyText(const HeaderMetadata& metadata, std::u16string_view path);

}  // namespace drevo::mxf
