/*
 * Serves a list of image files as a video stream with one packet for each file. Open probes the
 * first file for the codec and then sets the timing from the frame rate. A tick of the time base
 * is one frame, so that a packet's timestamp is also its file's index in files_; ReadPacket and
 * Seek share that number as next_.
 */
#include "reader/sources/images/image_sequence_context.h"

#include <algorithm>

#include "media/ffmpeg/startup.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/open_plan.h"
#include "reader/sources/images/file_list.h"

namespace drevo {
namespace {

constexpr double kDefaultImageRate = 24;

}  // namespace

HRESULT MImageSeqContext::Open(std::u16string_view url, const XMLNodePtr& options) {
  InitMediaLibrariesOnce();
  Close();
  std::vector<std::u16string> files = ListSequenceFiles(url);
  if (files.empty()) return kErrFileNotFound;

  OpenPlan plan = PlanOpen(files.front(), options);
  // A "%d" in the name of the first file is not a pattern of FFmpeg's.
  for (Dictionary* dictionary : {&plan.options, &plan.restrictions}) dictionary->Set("pattern_type", "none");
  const ComPtr<AVFormatContextFFM> holder = MakeHolder();
  if (const HRESULT result = OpenAndProbe(*holder, plan); Failed(result)) return result;

  // Has to be filled before SetTiming, which takes the stream's length from the number of files.
  files_ = std::move(files);
  const double rate = Get(options, u"frame_rate", 0.0);
  SetTiming(*holder, rate > 0 ? rate : kDefaultImageRate);
  options_.Assign(options);
  formatContext_.Assign(holder);
  SetUrl(url);
  return S_OK;
}

void MImageSeqContext::SetTiming(AVFormatContextFFM& holder, double rate) {
  AVStream& stream = *holder.Stream(0);
  // At a rate of 24 the time base is 1/24, so 48 files last 48 ticks, or 2 seconds in the
  // container's duration.
  stream.time_base = FrameRateToRational(rate);
  stream.avg_frame_rate = stream.r_frame_rate = av_inv_q(stream.time_base);
  stream.duration = stream.nb_frames = std::ssize(files_);
  holder.SetCodecTiming(stream, {stream.time_base});
  holder.Get()->duration = av_rescale_q(stream.duration, stream.time_base, AV_TIME_BASE_Q);
}

HRESULT MImageSeqContext::ReadPacket(ComPtr<MPacket>& packet, uint32_t /*timeoutMs*/) {
  packet.Reset();
  const ComPtr<AVFormatContextFFM> holder = GetFormatContext();
  if (!holder) return kErrNothingOpen;
  // Seek sets no upper limit, so a position far behind the last file also ends up here.
  if (next_ >= std::ssize(files_)) return AVERROR_EOF;
  if (const HRESULT result = ReadListedFileToPacket(files_[next_], packet); Failed(result)) return result;

  AVPacket& av = packet->Av();
  av.flags = AV_PKT_FLAG_KEY;
  av.stream_index = 0;
  // Moves on only once the file has been loaded: after a failure the next call tries the same file
  // again.
  av.pts = av.dts = next_++;
  av.duration = 1;
  packet->SetStreamInfo(*holder);
  return S_OK;
}

HRESULT MImageSeqContext::Seek(Time time, uint32_t /*flags*/, bool /*exact*/) {
  const ComPtr<AVFormatContextFFM> holder = GetFormatContext();
  if (!holder) return kErrNothingOpen;
  // Rounding down finds the image that is showing at that time: 0.1 seconds at a rate of 24 is 2.4
  // frames, which gives file 2. Times before the start count as 0.
  next_ = av_rescale_q_rnd(std::max<Time>(time, 0), kTimeBase100ns, holder->Stream(0)->time_base, AV_ROUND_DOWN);
  return S_OK;
}

void MImageSeqContext::Close() {
  files_.clear();
  next_ = 0;
  formatContext_.Reset();
  SetUrl({});
}

}  // namespace drevo
