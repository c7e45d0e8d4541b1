// What particular containers of FFmpeg need, and how each is best sought.
#pragma once

#include <string_view>

#include "media/ffmpeg/container.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {

/// Keeps FFmpeg from reading a large MXF file through when its index cannot answer a seek.
void LimitMxfSearch(AVFormatContext& context);

/// Transport and program streams, and their kin with several programs: they have no index, and FFmpeg's search by time
/// takes no heed of key frames.
bool IsSoughtByBytes(const AVFormatContext& context);

bool CanSeekByBytes(const AVFormatContext& context);

/// An MXF file without its footer, as one still being written or cut short: FFmpeg, which finds the edit units by the
/// footer's index, seeks it to a byte guessed from the bit rate and stamps what it finds there with the time asked for.
bool LacksMxfFooter(const AVFormatContext& context, std::u16string_view path);

/// Whether FFmpeg seeks by searching the pages of the stream asked for, and every stream reads on from the byte found:
/// the packets of other streams that lie before it are left behind, whatever their times: Ogg, and NUT, whose seek
/// finds the syncpoint of the stream asked for.
bool SeeksByPagesOfOneStream(const AVFormatContext& context);

/// Whether FFmpeg finds a time by searching the stamps of the stream asked for alone, and every stream reads on from
/// the packet found: the packets of other streams stored before it are left behind, though they lie at its time too
/// (RealMedia, whose seek searches by stamps read from the file).
bool SeeksByStampsOfOneStream(const AVFormatContext& context);

/// Whether the first packet read after a seek may carry another time than reading on to it would give. FFmpeg stamps
/// the packets of an Ogg page that it lands on from the page's granule, the end of its last packet, less their lengths;
/// but not on the last page, where the granule cuts the last packet short, and its packets take other times than
/// reading on from the page before gives them, or none. Such a seek is made again from further back.
bool MayMislabelAfterSeek(const AVFormatContext& context, const AVPacket& packet);

/// False for bare streams, whose packets FFmpeg stamps by counting.
bool CarriesTimes(const AVFormatContext& context);

bool IsSinglePicture(const AVFormatContext& context);

/// Whether the input is a picture file or a sequence of them, such as "png_pipe" or "image2", rather than a container
/// of video.
bool HoldsImages(const AVFormatContext& context);

bool HasVideo(const AVFormatContext& context);

/// 0 where the container's value is missing or negative.
Time DurationOf(const AVFormatContext& context);

}  // namespace drevo
