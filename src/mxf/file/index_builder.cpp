#include "mxf/file/index_builder.h"

#include "mxf/file/picture_order.h"

namespace drevo::mxf {
namespace {

struct ContentPackage {
  int64_t start = 0;
  uint32_t firstItem = 0;
  std::vector<int64_t> offsets;  ///< Of each item, from `start`.
  int64_t end = 0;
  bool isCut = false;       ///< Its last item runs past the range.
  bool isFollowed = false;  ///< Another package starts at `end`.
  size_t pictureItems = 0;  ///< Those that begin within the range, whole or not.
  size_t pictures = 0;      ///< Of its picture elements, those that lie whole within the range.
  /// Of the first of those, when the scan was asked for it and its MPEG-2 headers tell it.
  std::optional<mpeg2::PictureOrder> firstPictureOrder;

  /// Whether the file holds its pictures, which is what makes it an edit unit: the end of a file may cut short, or
  /// leave out, the sound behind the last picture. `whole` is a package that the end did not touch.
  bool HoldsPicturesOf(const ContentPackage& whole) const {
    return whole.pictures > 0 ? pictures == whole.pictures : IsWhole(whole);
  }
  bool IsWhole(const ContentPackage& like) const { return !isCut && offsets.size() == like.offsets.size(); }
};

/// Of a picture item of the generic container, or of the one for content packages, or a compound item, as DV's, whose
/// DIF blocks carry the picture.
bool IsPictureItem(const UL& key) {
  return kEssenceElementKey.Matches(key) && (key[12] == 0x15 || key[12] == 0x05 || key[12] == 0x18);
}

/// What the picture whose value lies at `offset` says of its order.
std::optional<mpeg2::PictureOrder> ReadPictureOrderAt(CFileReader& file, int64_t offset, int64_t length) {
  // The headers in front of a picture are short, unless user data lies among them.
  for (const int64_t count : {int64_t{1} << 10, int64_t{64} << 10}) {
    std::vector<uint8_t> bytes;
    if (Failed(file.ReadUpTo(offset, std::min(count, length), bytes))) return std::nullopt;
    if (const std::optional<mpeg2::PictureOrder> order = ReadPictureOrder(bytes)) return order;
    if (count >= length) break;
  }
  return std::nullopt;
}

/// Walks the items from `start` on until the first comes round again, or something else or `end` is met. With
/// `readsPictureOrder`, the first whole picture's headers are read as it is met, when the bytes around its key have
/// just been read.
HRESULT ScanContentPackage(CFileReader& file, int64_t start, int64_t end, const ScanLimit& limit,
                           ContentPackage& package, const KlvHeaderMemo& known = {}, bool readsPictureOrder = false) {
  package = {};
  KlvHeader header;
  for (package.end = start; package.end < end; package.end += header.TotalSize()) {
    HRESULT result = limit.Check();
    if (Succeeded(result)) result = known.Read(file, package.end, header);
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
    if (IsPictureItem(header.key)) ++package.pictureItems;
    if (IsPictureItem(header.key) && !package.isCut && package.pictures++ == 0 && readsPictureOrder) {
      package.firstPictureOrder = ReadPictureOrderAt(file, package.end + header.headerSize, header.length);
    }
  }
  return S_OK;
}

/// Learns the order of MPEG-2 pictures from the packages that hold them, as long as every picture tells it.
class OrderLearner {
 public:
  explicit OrderLearner(bool learns) : learns_(learns) {}

  /// Whether the packages that follow are to be scanned for the order of their pictures.
  bool Learns() const { return learns_; }
  void Add(const ContentPackage& package) {
    if (!learns_) return;
    learns_ = package.firstPictureOrder.has_value();
    if (learns_) pictures_.push_back(*package.firstPictureOrder);
  }

  /// The entries of the pictures added, as `OrderPictures` gives them; nothing unless all told their order.
  std::optional<std::vector<IndexEntry>> Order(std::optional<int64_t> keyBefore = std::nullopt) const {
    return learns_ ? OrderPictures(pictures_, keyBefore) : std::nullopt;
  }

 private:
  bool learns_;
  std::vector<mpeg2::PictureOrder> pictures_;
};

/// Gives each item of each package a slice of its own, up to the first package that is not like the first one.
class EssenceIndexer {
 public:
  explicit EssenceIndexer(bool learnsPictureOrder) : order_(learnsPictureOrder) {}

  bool LearnsPictureOrder() const { return order_.Learns(); }

  /// False once a package has ended the essence that can be followed.
  bool Add(const ContentPackage& package, int64_t streamOffset) {
    if (segment_.entries.empty()) {
      first_ = package;
      segment_.sliceCount = package.offsets.size() - 1;
      for (uint32_t slice = 0; slice <= segment_.sliceCount; ++slice) segment_.deltas.push_back({.slice = slice});
    }
    const bool whole = package.IsWhole(first_);
    if (!whole && !package.HoldsPicturesOf(first_)) return false;
    segment_.entries.push_back({.streamOffset = streamOffset});
    order_.Add(package);
    // What the end of the file left out of the last package lies at its end, and reads as missing.
    for (size_t item = 1; item <= segment_.sliceCount; ++item) {
      const int64_t offset = item < package.offsets.size() ? package.offsets[item] : package.end - package.start;
      segment_.sliceOffsets.push_back(static_cast<uint32_t>(offset));
    }
    return whole;
  }

  /// With the order of the pictures, when they told it.
  CIndexTableSegment Take(bool& isOrdered) {
    std::optional<std::vector<IndexEntry>> order = order_.Order();
    isOrdered = order.has_value();
    for (size_t i = 0; isOrdered && i < order->size(); ++i) {
      (*order)[i].streamOffset = segment_.entries[i].streamOffset;
      segment_.entries[i] = (*order)[i];
    }
    return std::move(segment_);
  }

 private:
  CIndexTableSegment segment_;
  ContentPackage first_;
  OrderLearner order_;
};

/// S_FALSE when the essence cannot be followed beyond this extent.
HRESULT IndexExtent(CFileReader& file, const Body::Extent& extent, const ScanLimit& limit, const KlvHeaderMemo& known,
                    EssenceIndexer& indexer) {
  ContentPackage package{.end = extent.start};
  do {
    const HRESULT result =
        ScanContentPackage(file, package.end, extent.end, limit, package, known, indexer.LearnsPictureOrder());
    if (Failed(result)) return result;
    if (package.offsets.empty()) break;
    if (!indexer.Add(package, extent.streamOffset + (package.start - extent.start))) return S_FALSE;
  } while (package.isFollowed);
  return S_OK;
}

bool PointAtItems(CFileReader& file, int64_t packageStart, std::span<const int64_t> offsets) {
  return std::ranges::all_of(offsets, [&](int64_t offset) {
    UL key{};
    return Failed(file.Read(packageStart + offset, key)) || IsItemKey(key);
  });
}

std::optional<Body::Extent> PlaceOf(CIndexTable& index, const Body& body, int64_t unit) {
  const std::optional<int64_t> streamOffset = index.GetStreamOffset(unit);
  return streamOffset ? body.Locate(*streamOffset) : std::nullopt;
}

/// The last edit unit that the index places within the file, which a file cut short may end before or after.
std::optional<int64_t> LastPlacedUnit(CIndexTable& index, const Body& body) {
  int64_t placed = 0;
  int64_t beyond = index.GetSummary().duration;
  if (beyond <= 0 || !PlaceOf(index, body, 0)) return std::nullopt;
  if (PlaceOf(index, body, beyond - 1)) return beyond - 1;
  while (beyond - placed > 1) {
    const int64_t middle = placed + (beyond - placed) / 2;
    (PlaceOf(index, body, middle) ? placed : beyond) = middle;
  }
  return placed;
}

/// Stands for an element that the index places at the very end of its package, which it is absent from.
constexpr size_t kAbsentItem = SIZE_MAX;

/// Which item of `package` each of the elements at `offsets` begins with. Nothing where one begins at no item.
std::optional<std::vector<size_t>> ItemsOfElements(std::span<const int64_t> offsets, const ContentPackage& package) {
  std::vector<size_t> items;
  for (const int64_t offset : offsets) {
    const auto found = std::ranges::find(package.offsets, offset);
    if (found != package.offsets.end()) {
      items.push_back(static_cast<size_t>(found - package.offsets.begin()));
    } else if (offset >= package.end - package.start) {
      items.push_back(kAbsentItem);
    } else {
      return std::nullopt;
    }
  }
  return items;
}

/// Walks the content packages from a place that the index gives on, across partitions, as long as they hold what
/// the first package of the file holds.
class EssenceWalk {
 public:
  EssenceWalk(CFileReader& file, const ScanLimit& limit, const KlvHeaderMemo& known, ContentPackage first,
              std::vector<size_t> items, bool learnsPictureOrder)
      : file_(file),
        limit_(limit),
        known_(known),
        first_(std::move(first)),
        items_(std::move(items)),
        order_(learnsPictureOrder) {}

  /// From `start`, which lies in `extent`, on to the end of the last extent.
  HRESULT Walk(std::span<const Body::Extent> extents, int64_t start, CIndexTable::WalkedUnits& walked) {
    for (const Body::Extent& extent : extents) {
      ContentPackage package{.end = std::max(start, extent.start)};
      do {
        const HRESULT result =
            ScanContentPackage(file_, package.end, extent.end, limit_, package, known_, order_.Learns());
        if (Failed(result)) return result;
        // A place that the index gives must start a package.
        if (package.offsets.empty() && walked.streamOffsets.empty()) return S_OK;
        if (package.offsets.empty()) break;
        const bool whole = package.IsWhole(first_);
        if (!whole && !package.HoldsPicturesOf(first_)) return S_OK;
        const int64_t held = std::min(package.end, extent.end) - package.start;
        walked.streamOffsets.push_back(extent.streamOffset + (package.start - extent.start));
        walked.elementOffsets.push_back(LayOut(package, held));
        order_.Add(package);
        end_ = walked.streamOffsets.back() + held;
        if (!whole) return S_OK;
      } while (package.isFollowed);
    }
    return S_OK;
  }

  /// Where the last package walked ends in the essence container.
  int64_t End() const { return end_; }
  const OrderLearner& Order() const { return order_; }

 private:
  std::vector<int64_t> LayOut(const ContentPackage& package, int64_t held) const {
    std::vector<int64_t> offsets;
    for (const size_t item : items_) offsets.push_back(item < package.offsets.size() ? package.offsets[item] : held);
    return offsets;
  }

  CFileReader& file_;
  const ScanLimit& limit_;
  const KlvHeaderMemo& known_;
  const ContentPackage first_;
  const std::vector<size_t> items_;
  OrderLearner order_;
  int64_t end_ = 0;
};

}  // namespace

HRESULT BuildIndexFromEssence(CFileReader& file, const Body& body, Rational editRate, const ScanLimit& limit,
                              bool learnsPictureOrder, CIndexTable& index, const KlvHeaderMemo& known) {
  if (!body.Locate(0)) return E_FAIL;
  EssenceIndexer indexer(learnsPictureOrder);
  for (const Body::Extent& extent : body.Extents()) {
    const HRESULT result = IndexExtent(file, extent, limit, known, indexer);
    if (Failed(result)) return result;
    if (result == S_FALSE) break;
  }
  bool isOrdered = false;
  CIndexTableSegment segment = indexer.Take(isOrdered);
  index.SetBuilt(std::move(segment), editRate, isOrdered);
  return S_OK;
}

HRESULT CheckElementLayout(CFileReader& file, const Body& body, const ScanLimit& limit, CIndexTable& index) {
  // At a constant bit rate the first unit starts the essence, even where the end cuts it short and none is counted.
  const std::optional<int64_t> streamOffset = index.IsConstantBitRate() ? 0 : index.GetStreamOffset(0);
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

HRESULT CountUnitCutShort(CFileReader& file, const Body& body, const ScanLimit& limit, CIndexTable& index) {
  const int64_t whole = index.GetSummary().duration;
  if (!index.IsConstantBitRate() || whole < 0) return S_OK;
  const std::optional<Body::Extent> firstPlace = body.Locate(0);
  const std::optional<int64_t> unitSize = index.GetEditUnitSize(std::max<int64_t>(whole - 1, 0));
  const std::optional<int64_t> lastStart = whole > 0 ? index.GetStreamOffset(whole - 1) : std::nullopt;
  if (!firstPlace || !unitSize || (whole > 0 && !lastStart)) return S_OK;
  // The unit that the end falls in follows the last whole one, or, where none is whole, starts the essence.
  const std::optional<Body::Extent> cutPlace = whole > 0 ? body.Locate(*lastStart + *unitSize) : firstPlace;
  if (!cutPlace) return S_OK;

  ContentPackage first, cut;
  HRESULT result = ScanContentPackage(file, cutPlace->start, cutPlace->end, limit, cut);
  if (Succeeded(result) && whole > 0) {
    result = ScanContentPackage(file, firstPlace->start, firstPlace->start + *unitSize, limit, first);
  }
  if (Failed(result)) return result;
  // Where the end falls in the first unit, no package is whole to say what one holds: the pictures that it holds
  // before the end must all be whole.
  const bool holdsPictures = whole > 0 ? first.pictures > 0 && cut.HoldsPicturesOf(first)
                                       : cut.pictures > 0 && cut.pictures == cut.pictureItems;
  if (cut.start == cutPlace->start && !cut.offsets.empty() && holdsPictures) index.CountCutUnit();
  return S_OK;
}

HRESULT FollowEssenceBeyondIndex(CFileReader& file, const Body& body, const ScanLimit& limit, bool learnsPictureOrder,
                                 CIndexTable& index, const KlvHeaderMemo& known) {
  const std::optional<int64_t> last = LastPlacedUnit(index, body);
  if (!last) return S_OK;
  // Long groups are followed from the key frame that the last unit placed depends on, so that the walk meets whole
  // groups, whose pictures tell their order.
  learnsPictureOrder = learnsPictureOrder && index.HasKeyFrames();
  const int64_t from = learnsPictureOrder ? *last + index.GetKeyFrameOffset(*last) : *last;
  const Body::Extent firstPlace = *PlaceOf(index, body, 0);
  const std::optional<Body::Extent> fromPlace = PlaceOf(index, body, from);
  if (!fromPlace) return S_OK;

  // What the first package holds, and which of its items the elements are, is what the others must hold.
  ContentPackage first;
  if (const HRESULT result = ScanContentPackage(file, firstPlace.start, firstPlace.end, limit, first);
      Failed(result) || first.offsets.empty() || first.isCut || first.start != firstPlace.start) {
    return result;
  }
  std::optional<std::vector<size_t>> items = ItemsOfElements(index.GetElementOffsets(0), first);
  if (!items && index.MustWalkElements()) items.emplace();
  if (!items) return S_OK;

  const auto extent = std::ranges::find_if(body.Extents(), [&](const Body::Extent& each) {
    return fromPlace->start >= each.start && fromPlace->start < each.end;
  });
  CIndexTable::WalkedUnits walked{.first = from};
  EssenceWalk walk(file, limit, known, std::move(first), std::move(*items), learnsPictureOrder);
  if (const HRESULT result = walk.Walk({extent, body.Extents().end()}, fromPlace->start, walked); Failed(result)) {
    return result;
  }
  // An index that does not lead to a package is not followed.
  if (walked.streamOffsets.empty() || walked.streamOffsets.front() != fromPlace->streamOffset) return S_OK;
  // Nothing beyond the index, and nothing missing from it: its own entries are worth more.
  if (walked.first + walked.Count() == index.GetSummary().duration) return S_OK;
  walked.streamOffsets.push_back(walk.End());
  if (learnsPictureOrder) {
    const std::optional<int64_t> keyBefore =
        from > 0 ? std::optional(index.GetKeyFrameOffset(from - 1) - 1) : std::nullopt;
    walked.entries = walk.Order().Order(keyBefore).value_or(std::vector<IndexEntry>());
  }
  index.EndWith(std::move(walked));
  return S_OK;
}

}  // namespace drevo::mxf
