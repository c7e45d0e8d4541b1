/*
 * Reads box headers and walks the boxes that lie side by side in a container. Each body reaches
 * the visitor as a reader of its own, and a visitor descends into a nested container by calling
 * `ForEachBox` on that body.
 */
#include "dash/bmff/box.h"

#include <array>

#include "media/ffmpeg/api.h"

namespace drevo::dash {
namespace {

constexpr uint32_t kSizeToEnd = 0;
constexpr uint32_t kSizeIsLarge = 1;

constexpr std::string_view kBoxCodes[] = {
    "uuid", "ftyp", "pdin", "moov", "mvhd", "trak", "tkhd", "tref", "trgr", "edts", "elst", "mdia", "mdhd",
    "hdlr", "minf", "vmhd", "smhd", "hmhd", "nmhd", "dinf", "dref", "stbl", "stsd", "stts", "ctts", "cslg",
    "stsc", "stsz", "stz2", "stco", "co64", "stss", "stsh", "padb", "stdp", "sdtp", "sbgp", "sgpd", "subs",
    "saiz", "saio", "udta", "mvex", "mehd", "trex", "leva", "moof", "mfhd", "traf", "tfhd", "trun", "tfdt",
    "mfra", "tfra", "mfro", "mdat", "free", "skip", "cprt", "tsel", "strk", "stri", "strd", "meta", "iloc",
    "ipro", "sinf", "frma", "schm", "schi", "iinf", "xml ", "bxml", "pitm", "fiin", "paen", "fire", "fpar",
    "fecr", "segr", "gitn", "idat", "iref", "meco", "mere", "styp", "sidx", "ssix", "prft", "avcn", "trik"};

// Sorted at compile time, as the binary search requires; the codes above may therefore stand in
// any order.
constexpr auto kBmffBoxTypes = [] {
  std::array<uint32_t, std::size(kBoxCodes)> types{};
  std::ranges::transform(kBoxCodes, types.begin(), BoxType);
  std::ranges::sort(types);
  return types;
}();

}  // namespace

bool IsKnownBoxType(uint32_t type) { return std::ranges::binary_search(kBmffBoxTypes, type); }

std::optional<BoxHeader> ReadBoxHeader(BigEndianReader& bytes) {
  const uint32_t size = bytes.U32();
  BoxHeader header{bytes.U32(), size == kSizeToEnd ? BoxHeader::kToEnd : size, kCompactHeaderBytes};
  // A size field of 1 means that the real size follows the type as 64 bits. It counts all 16
  // header bytes, so 24 leaves a body of 8.
  if (size == kSizeIsLarge) header = {header.type, bytes.U64(), kLargeHeaderBytes};
  // Refuses sizes smaller than the header itself, such as 2 to 7 in the compact form. `ForEachBox`
  // relies on this when it subtracts the header from the size.
  if (!bytes.Ok() || header.size < header.headerBytes || header.size > BoxHeader::kToEnd) return std::nullopt;
  return header;
}

int ForEachBox(BigEndianReader boxes, const std::function<int(uint32_t, BigEndianReader)>& visit) {
  // Some writers end a container with a few bytes of padding.
  while (boxes.Remaining() >= kCompactHeaderBytes) {
    const std::optional<BoxHeader> header = ReadBoxHeader(boxes);
    if (!header) return AVERROR_INVALIDDATA;
    const BigEndianReader body =
        boxes.Sub(header->size == BoxHeader::kToEnd ? boxes.Remaining() : header->size - header->headerBytes);
    if (!body.Ok()) return AVERROR_INVALIDDATA;
    // Only negative answers stop the walk; a positive one is dropped.
    if (const int result = visit(header->type, body); result < 0) return result;
  }
  return 0;
}

}  // namespace drevo::dash
