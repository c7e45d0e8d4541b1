/*
 * Copies a stream's description field by field, then its metadata and codec parameters, whose
 * copies allocate and can fail.
 */
#include "media/ffmpeg/copy_stream.h"

namespace drevo {

HRESULT CopyStreamParameters(const AVStream* source, AVStream* target) {
  if (!source || !target) return E_POINTER;
  target->time_base = source->time_base;
  target->start_time = source->start_time;
  target->duration = source->duration;
  target->nb_frames = source->nb_frames;
  target->sample_aspect_ratio = source->sample_aspect_ratio;
  target->avg_frame_rate = source->avg_frame_rate;
  target->r_frame_rate = source->r_frame_rate;
  // Entries are merged: keys that only the target has stay. A failure leaves the fields above
  // already changed.
  if (av_dict_copy(&target->metadata, source->metadata, 0) < 0) return E_OUTOFMEMORY;
  return avcodec_parameters_copy(target->codecpar, source->codecpar) < 0 ? E_OUTOFMEMORY : S_OK;
}

}  // namespace drevo
