#include "mxf/file/index_builder.h"

namespace drevo::mxf {
namespace {

struct ContentPackage {
  int64_t start = 0;
  uint32_t firstItem = 0;
  std::vector<int64_t> offsets;  ///< Of each item, from `start`.
  int64_t end = 0;
  bool isCut = false;       ///< Its last item runs past the range.
  bool isFollowed = false;  ///< Another package starts at `end`.
};

/// Walks the items from `start` on until the first comes round again, or something else or `end` is met.
HRESULT ScanContentPackage(CFileReader& file, int64_t start, int64_t end, const ScanLimit& limit,
                           ContentPackage& package) {
  package = {};
  KlvHeader header;
  for (package.end = start; package.end < end; package.end += header.TotalSize()) {
    HRESULT result = limit.Check();
    if (Succeeded(result)) result = ReadKlvHeader(file, package.end, header);
    if (result == E_FAIL || result == kErrEndOfFile) break;
    if (Failed(result)) return result;
    if (kFillKey.Matches(header.key)) continue;
    if (!IsItemKey(header.key)) break;

    if (package.offsets.empty()) {
      package.start = package.end;
      package.firstItem = ItemNumberOf(header.key);
    } else if (ItemNumberOf(header.key) == package.firstItem) {
      package.isFollowed = true;
      break;
    }
    package.offsets.push_back(package.end - package.start);
    package.isCut = package.end + header.TotalSize() > end;
  }
  return S_OK;
}

/// Gives each item a slice of its own. False when `package` is not like those before it.
bool AddEntry(const ContentPackage& package, int64_t streamOffset, CIndexTableSegment& segment) {
  if (segment.entries.empty()) {
    segment.sliceCount = package.offsets.size() - 1;
    for (uint32_t slice = 0; slice <= segment.sliceCount; ++slice) segment.deltas.push_back({.slice = slice});
  }
  if (package.isCut || package.offsets.size() != segment.deltas.size()) return false;
  segment.entries.push_back({.streamOffset = streamOffset});
  segment.sliceOffsets.insert(segment.sliceOffsets.end(), package.offsets.begin() + 1, package.offsets.end());
  return true;
}

/// S_FALSE when the essence cannot be followed beyond this extent.
HRESULT IndexExtent(CFileReader& file, const Body::Extent& extent, const ScanLimit& limit,
                    CIndexTableSegment& segment) {
  ContentPackage package{.end = extent.start};
  do {
    if (const HRESULT result = ScanContentPackage(file, package.end, extent.end, limit, package); Failed(result)) {
      return result;
    }
    if (package.offsets.empty()) break;
    if (!AddEntry(package, extent.streamOffset + (package.start - extent.start), segment)) return S_FALSE;
  } while (package.isFollowed);
  return S_OK;
}

bool PointAtItems(CFileReader& file, int64_t packageStart, std::span<const int64_t> offsets) {
  return std::ranges::all_of(offsets, [&](int64_t offset) {
    UL key{};
    return Failed(file.Read(packageStart + offset, key)) || IsItemKey(key);
  });
}

}  // namespace

HRESULT BuildIndexFromEssence(CFileReader& file, const Body& body, Rational editRate, const ScanLimit& limit,
                              CIndexTable& index) {
  if (!body.Locate(0)) return E_FAIL;
  CIndexTableSegment segment;
  for (const Body::Extent& extent : body.Extents()) {
    const HRESULT result = IndexExtent(file, extent, limit, segment);
    if (Failed(result)) return result;
    if (result == S_FALSE) break;
  }
  index.SetBuilt(std::move(segment), editRate);
  return S_OK;
}

HRESULT CheckElementLayout(CFileReader& file, const Body& body, const ScanLimit& limit, CIndexTable& index) {
  const std::optional<int64_t> streamOffset = index.GetStreamOffset(0);
  const std::optional<Body::Extent> place = streamOffset ? body.Locate(*streamOffset) : std::nullopt;
  if (!place) return E_FAIL;
  // An element that the index places at the very end of the package is absent from it.
  const int64_t size = std::min(index.GetEditUnitSize(0).value_or(place->Size()), place->Size());
  std::vector<int64_t> stated = index.GetElementOffsets(0);
  std::erase(stated, size);
  if (!stated.empty() && PointAtItems(file, place->start, stated)) return S_OK;

  ContentPackage package;
  if (const HRESULT result = ScanContentPackage(file, place->start, place->start + size, limit, package);
      Failed(result) || package.offsets.empty()) {
    return result;
  }
  if (package.isFollowed && index.IsConstantBitRate()) {
    index.CorrectEditUnitByteCount(static_cast<uint32_t>(package.end - package.start));
    index.CountEditUnits(body.Size());
  }
  for (int64_t& offset : package.offsets) offset += package.start - place->start;
  index.CorrectElements(package.offsets);
  return S_OK;
}

}  // namespace drevo::mxf
