/*
 * Reads a content package into one counted buffer per element and hands the values to packets,
 * without a copy where it can. Load trusts given offsets, while LoadByWalking first reads the
 * package and derives them from its KLVs; both then use Allocate and finish each element with Pad.
 * Pad marks the elements that hold a single item, and only those can be given away by MakePacket.
 * Once that happens the element stays in the list as a placeholder, so that Walk still counts its
 * KLV.
 */
#include "mxf/file/edit_unit.h"

#include "core/copy_values.h"

namespace drevo::mxf {

HRESULT CopyToPacket(ByteView bytes, AVPacket& packet) {
  // FFmpeg allocates zeroed padding behind the size asked for, so a copied value is followed by
  // zeros just like one that Pad has prepared.
  if (av_new_packet(&packet, static_cast<int>(bytes.size())) < 0) return E_OUTOFMEMORY;
  CopyValues(bytes, packet.data);
  return S_OK;
}

namespace {

bool StartsElement(const UL& key) { return IsItemKey(key) || kEncryptedTripletKey.Matches(key); }

/// Stops where the first element's item comes round again, which only a package that ends its partition can show, or
/// at a KLV that belongs to no package. `end` is where the last element ends.
std::vector<int64_t> WalkElements(ByteView package, int64_t& end) {
  std::vector<int64_t> offsets;
  end = 0;
  std::optional<UL> first;
  BigEndianReader bytes(package);
  while (true) {
    const size_t offset = bytes.Position();
    const std::optional<KlvHeader> header = ParseKlvHeader(bytes);
    if (!header) break;
    if (StartsElement(header->key)) {
      // For item A, fill, item B, fill and again A, the walk gives the offsets of A and B, and
      // `end` is where the second A starts.
      if (first == header->key) break;
      if (!first) first = header->key;
      // A fill item gets no offset of its own, so its bytes count towards the element before it.
      // One that comes before any item ends the walk with nothing found.
      offsets.push_back(static_cast<int64_t>(offset));
    } else if (!kFillKey.Matches(header->key) || offsets.empty()) {
      break;
    }
    // The header may promise more than was read. The limit keeps the step within reason, and `end`
    // below is held to the package in the same way.
    bytes.Skip(static_cast<size_t>(std::min<int64_t>(header->length, std::ssize(package))));
    end = std::min<int64_t>(static_cast<int64_t>(offset) + header->TotalSize(), std::ssize(package));
  }
  return offsets;
}

}  // namespace

AVBufferPtr ElementBuffers::Get(size_t element, size_t size) {
  if (element >= pools_.size()) pools_.resize(element + 1);
  Pool& pool = pools_[element];
  if (size > pool.size) {
    // The pictures of a variable bit rate differ in size, so a pool that has to grow grows ahead. Its size changes
    // with it alone: the old pool's buffers are too small for what the new size promises.
    const size_t grown = std::max(size, pool.size + pool.size / 2);
    pool.pool = OwnAllocated(av_buffer_pool_init(grown, nullptr));
    pool.size = grown;
  }
  return AVBufferPtr(av_buffer_pool_get(pool.pool.get()));
}

HRESULT CEditUnit::Allocate(std::span<const int64_t> offsets, int64_t size, ElementBuffers& buffers,
                            std::vector<std::span<uint8_t>>& targets) {
  elements_.resize(offsets.size());
  targets.resize(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Each element reaches to the next offset and the last one to `size`: offsets 0, 100 and 300
    // within 450 give 100, 200 and 150 bytes. An offset beyond `size` gives an empty element, not
    // a negative length.
    const int64_t end = i + 1 < offsets.size() ? std::min(offsets[i + 1], size) : size;
    const size_t bytes = std::max<int64_t>(end - offsets[i], 0);
    // The extra bytes lie outside the target, which leaves Pad room for its zeros even when a KLV
    // fills its element to the end.
    elements_[i].buffer = buffers.Get(i, bytes + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!elements_[i].buffer) return E_OUTOFMEMORY;
    targets[i] = {elements_[i].buffer->data, bytes};
  }
  return S_OK;
}

HRESULT CEditUnit::Load(CFileReader& file, const Body::Extent& place, std::span<const int64_t> offsets,
                        ElementBuffers& buffers) {
  // One continuous read fills the targets in turn, so the offsets must ascend. Equal ones are
  // accepted and leave the earlier element empty.
  if (offsets.empty() || !std::ranges::is_sorted(offsets)) return E_FAIL;
  std::vector<std::span<uint8_t>> targets;
  if (const HRESULT result = Allocate(offsets, place.Size(), buffers, targets); Failed(result)) return result;

  size_t left = 0;
  const HRESULT result = file.ReadScattered(place.start + offsets.front(), targets, left);
  // A read that failed after delivering something still counts; what arrived is shared out below.
  if (Failed(result) && left == 0) return result;
  reachesEndOfFile_ = place.start + offsets.front() + static_cast<int64_t>(left) >= file.Size();
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Hands out the bytes read in order: 250 bytes for sizes 100, 200 and 150 leave the elements
    // with 100, 150 and 0.
    elements_[i].bytes = targets[i].first(std::min(targets[i].size(), left));
    left -= elements_[i].bytes.size();
    Pad(elements_[i]);
  }
  return S_OK;
}

HRESULT CEditUnit::LoadByWalking(CFileReader& file, const Body::Extent& place, ElementBuffers& buffers) {
  std::vector<uint8_t> package;
  if (const HRESULT result = file.ReadUpTo(place.start, place.Size(), package); Failed(result)) return result;
  reachesEndOfFile_ = place.start + std::ssize(package) >= file.Size();
  int64_t end = 0;
  const std::vector<int64_t> offsets = WalkElements(package, end);
  if (offsets.empty()) return E_FAIL;

  // The elements are copied out of the package, since each needs its own buffer to be given away
  // separately.
  std::vector<std::span<uint8_t>> targets;
  if (const HRESULT result = Allocate(offsets, end, buffers, targets); Failed(result)) return result;
  for (size_t i = 0; i < offsets.size(); ++i) {
    CopyValues(ByteView(package).subspan(offsets[i], targets[i].size()), targets[i].begin());
    elements_[i].bytes = targets[i];
    Pad(elements_[i]);
  }
  return S_OK;
}

void CEditUnit::Pad(Element& element) {
  BigEndianReader bytes(element.bytes);
  const std::optional<Klv> first = ParseKlv(bytes);
  // The position is taken before the second parse moves the reader on; it is where the first KLV
  // ends.
  const size_t end = bytes.Position();
  if (!first) return;
  // A second item would be overwritten by the zeros, so such an element stays as it is and
  // MakePacket copies its values. Anything else behind the first KLV, such as fill, may be
  // overwritten.
  if (const std::optional<Klv> second = ParseKlv(bytes); second && IsItemKey(second->key)) return;
  std::fill_n(element.buffer->data + end, AV_INPUT_BUFFER_PADDING_SIZE, 0);
  element.bytes = element.bytes.first(end);
  element.padded = first->value;
}

std::optional<UL> CEditUnit::KeyOf(size_t element) const {
  BigEndianReader bytes(elements_[element].bytes);
  const std::optional<KlvHeader> header = ParseKlvHeader(bytes);
  return header ? std::optional(header->key) : std::nullopt;
}

std::optional<CEditUnit::Found> CEditUnit::Walk(size_t element, size_t skip) const {
  for (; element < elements_.size(); ++element) {
    if (elements_[element].givenAway) {
      // An element given away held exactly one KLV and so uses up one step of `skip`. If the first
      // element is gone and the second holds two items, a skip of 2 from the first finds the
      // second of these.
      if (skip-- == 0) return Found{element, std::nullopt};
      continue;
    }
    BigEndianReader bytes(elements_[element].bytes);
    std::optional<Klv> klv = ParseKlv(bytes);
    // An element that does not begin with a whole item ends the search, even if later elements
    // have some.
    if (!klv || !IsItemKey(klv->key)) break;
    for (; klv && IsItemKey(klv->key); klv = ParseKlv(bytes)) {
      if (skip-- == 0) return Found{element, klv};
    }
  }
  return std::nullopt;
}

std::optional<Klv> CEditUnit::FindKlv(size_t element, size_t skip) const {
  const std::optional<Found> found = Walk(element, skip);
  return found ? found->klv : std::nullopt;
}

std::optional<Klv> CEditUnit::FindCutKlv(size_t element) const {
  if (!reachesEndOfFile_ || element >= elements_.size() || elements_[element].givenAway) return std::nullopt;
  BigEndianReader bytes(elements_[element].bytes);
  const std::optional<KlvHeader> header = ParseKlvHeader(bytes);
  // A value that is all there is left to FindKlv; this one answers only when fewer bytes remain
  // than the header states.
  if (!header || !IsItemKey(header->key) || bytes.Remaining() >= static_cast<uint64_t>(header->length)) {
    return std::nullopt;
  }
  return Klv{header->key, bytes.Bytes(bytes.Remaining())};
}

bool CEditUnit::HasGivenAway(size_t element, size_t skip) const {
  const std::optional<Found> found = Walk(element, skip);
  return found && !found->klv;
}

HRESULT CEditUnit::MakePacket(ByteView value, AVPacket& packet) {
  // The value is recognised by its address, so it must be the view that FindKlv returned and not a
  // copy of its bytes.
  const auto owner =
      std::ranges::find(elements_, value.data(), [](const Element& element) { return element.padded.data(); });
  if (owner == elements_.end()) return CopyToPacket(value, packet);
  // The packet's data starts behind the key and length, which stay in the buffer. The pointer is
  // worked out before `release` hands the buffer to the packet and the element is reset.
  packet.data = owner->buffer->data + (value.data() - owner->bytes.data());
  packet.size = static_cast<int>(value.size());
  packet.buf = owner->buffer.release();
  *owner = Element{.givenAway = true};
  return S_OK;
}

}  // namespace drevo::mxf
