/*
 * Tells how an opened FFmpeg input can be sought and whether its times can be relied on, from the
 * format's flags and the facts that `ContainerOf` gives. Most answers only read the context, but
 * `LimitMxfSearch` changes it by putting another format description in place, and `LacksMxfFooter`
 * opens the file itself to read its header.
 */
#include "reader/sources/ffmpeg/input_formats.h"

#include <algorithm>
#include <span>

#include "media/ffmpeg/container.h"
#include "mxf/file/partition.h"
#include "platform/text/case.h"

namespace drevo {

void LimitMxfSearch(AVFormatContext& context) {
  constexpr int64_t kLargeFileBytes = 100 << 20;
  if (!ContainerOf(context).Is(Container::kMxf) || !context.pb || avio_size(context.pb) <= kLargeFileBytes) return;
  // FFmpeg's own formats lie in read-only memory.
  static const AVInputFormat kWithoutSearch = [](AVInputFormat format) {
    format.flags = (format.flags & ~AVFMT_GENERIC_INDEX) | AVFMT_NOGENSEARCH;
    return format;
  }(*context.iformat);
  // The copy is made once, from the first large MXF input, and shared by later ones. It is static
  // because the context keeps a pointer to it.
  context.iformat = &kWithoutSearch;
}

bool LacksMxfFooter(const AVFormatContext& context, std::u16string_view path) {
  if (!ContainerOf(context).Is(Container::kMxf)) return false;
  mxf::CFileReader file;
  // One that is being written can be read all the same.
  if (const HRESULT result = file.Open(path); Failed(result) && result != kErrSharingViolation) return false;
  std::vector<uint8_t> bytes;
  mxf::CPartition header;
  if (Failed(mxf::ReadPartitionPack(file, 0, mxf::kPartitionReadSize, bytes, header))) return false;
  // A footer offset of 0 means unknown in MXF, and one of 5000 in a file of 4000 bytes points past
  // what is there.
  return header.footerPartition <= header.thisPartition || header.footerPartition >= file.Size();
}

bool CanSeekByBytes(const AVFormatContext& context) {
  return context.pb && !(context.iformat->flags & AVFMT_NO_BYTE_SEEK);
}

bool IsSoughtByBytes(const AVFormatContext& context) {
  return CanSeekByBytes(context) && (context.iformat->flags & AVFMT_TS_DISCONT) &&
         (context.nb_programs > 1 ||
          ContainerOf(context).IsAnyOf(Container::kTransportStream, Container::kProgramStream));
}

bool SeeksByPagesOfOneStream(const AVFormatContext& context) { return ContainerOf(context).seeksByPagesOfOneStream; }

bool SeeksByStampsOfOneStream(const AVFormatContext& context) { return ContainerOf(context).seeksByStampsOfOneStream; }

bool MayMislabelAfterSeek(const AVFormatContext& context, const AVPacket& packet) {
  // A page is at most this long, so one that begins further from the end is not the last.
  constexpr int64_t kLongestOggPage = 27 + 255 + 255 * 255;
  if (!ContainerOf(context).Is(Container::kOgg) || !context.pb || packet.pos < 0) return false;
  const int64_t size = avio_size(context.pb);
  // A page takes up to 65307 bytes, so in a file of 1000000 a packet at 934692 is not on the last
  // page, and one at 934693 may be. An unknown size counts as the last page.
  return size <= 0 || packet.pos + kLongestOggPage >= size;
}

bool CarriesTimes(const AVFormatContext& context) {
  return !(context.iformat->flags & AVFMT_NOTIMESTAMPS) && !ContainerOf(context).bareStream;
}

bool IsSinglePicture(const AVFormatContext& context) {
  // FFmpeg's mark for an unknown duration is negative, so such an input counts as a single
  // picture.
  return ContainerOf(context).Is(Container::kImages) && context.streams[0]->duration <= 1;
}

bool HoldsImages(const AVFormatContext& context) { return ContainerOf(context).holdsImages; }

bool HasVideo(const AVFormatContext& context) {
  return std::ranges::any_of(std::span(context.streams, context.nb_streams), [](const AVStream* stream) {
    return stream->discard != AVDISCARD_ALL && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  });
}

Time DurationOf(const AVFormatContext& context) { return std::max<Time>(TimestampTo100ns(context.duration), 0); }

}  // namespace drevo
