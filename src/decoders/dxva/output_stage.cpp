/*
 * Runs decoded pictures through a video processor that may want neighbouring pictures as well.
 * Pictures enter a sliding window, and once it is full each new one causes the middle picture to
 * be rendered onto a lent target, after which the oldest leaves. `Create` has to succeed first, as
 * it chooses the processor and with it the length of the window.
 */
#include "decoders/dxva/output_stage.h"

#include <algorithm>

namespace drevo {
namespace {

// The picture itself and its neighbours: one forward and one backward sample make 3.
size_t SamplesPerCall(const ProcessorCaps& caps) { return 1 + caps.forwardSamples + caps.backwardSamples; }

bool Suits(const ProcessorCaps& caps, uint32_t format, bool interlaced) {
  constexpr uint32_t kAnyDeinterlacing = 0x1FF;
  constexpr size_t kMostSamples = 10;
  return caps.isHardware && (!interlaced || (caps.deinterlaceTechnology & kAnyDeinterlacing)) &&
         std::ranges::count(caps.renderTargets, format) > 0 && SamplesPerCall(caps) <= kMostSamples;
}

}  // namespace

HRESULT OutputStage::Create(DxvaDevicePtr device, const VideoDesc& decoded, ImageRect crop, bool interlaced,
                            size_t fewestTargets) {
  *this = {};
  device_ = std::move(device);
  crop_ = crop;
  video_ = decoded;
  // The processor works at the size of the crop, so its targets hold the visible part only.
  video_.size = {crop.width, crop.height};
  video_.extendedFormat = MakeExtendedFormat(interlaced ? SampleFormat::kTopFirst : SampleFormat::kProgressive);

  const std::vector<ProcessorCaps> offered = device_->Processors(video_);
  const auto chosen = std::ranges::find_if(offered, [&](auto& caps) { return Suits(caps, video_.format, interlaced); });
  if (chosen == offered.end()) return E_FAIL;

  samplesPerCall_ = SamplesPerCall(*chosen);
  // The processor is named by its position in the list offered for this same description.
  const HRESULT result = device_->CreateProcessor(chosen - offered.begin(), video_, processor_);
  return Failed(result) ? result : AddTargets(std::max({size_t{4}, fewestTargets, samplesPerCall_}));
}

HRESULT OutputStage::AddTargets(size_t count) {
  std::vector<DxvaSurfacePtr> surfaces;
  const HRESULT result = device_->CreateSurfaces(video_, SurfaceUse::kProcessorTarget, count, surfaces);
  for (DxvaSurfacePtr& surface : surfaces)
    targets_.emplace_back(std::make_shared<Target>())->surface = std::move(surface);
  return result;
}

HRESULT OutputStage::LendTarget(DxvaSurfacePtr& surface) {
  size_t index = 0;
  while (index < targets_.size() && targets_[index]->lent) ++index;
  // When all targets are out, the pool grows by one.
  if (index == targets_.size()) {
    if (const HRESULT result = AddTargets(1); Failed(result)) return result;
  }
  const std::shared_ptr<Target>& target = targets_[index];
  target->lent = true;
  // The deleter frees nothing; it only marks the target as available again. Its copy of the
  // pointer keeps the target alive even if this stage is recreated meanwhile.
  surface = DxvaSurfacePtr(target->surface.get(), [target](DxvaSurface*) { target->lent = false; });
  return S_OK;
}

HRESULT OutputStage::ProcessOutput(const OutputQueueEntry& picture, DxvaSurfacePtr surface, DecodedPicture& output) {
  samples_.push_back({picture, std::move(surface)});
  // The window is still filling: with 3 samples to a call, the first two pictures return S_FALSE.
  if (samples_.size() < samplesPerCall_) return S_FALSE;
  const HRESULT result = Render(output);
  samples_.pop_front();
  if (result == S_OK) ++rendered_;
  return result;
}

HRESULT OutputStage::Render(DecodedPicture& output) {
  // The processor is told times on an even grid, whatever the stream's are.
  const Time duration = av_rescale(kSecond, video_.frameRate.den, video_.frameRate.num);
  std::vector<VideoSample> samples;
  // A picture keeps its time as it moves through the window. With 3 samples the first call starts
  // at -2 durations and puts the newest at 0; in the next call that picture is the middle one,
  // again at 0.
  Time start = (rendered_ + 1 - std::ssize(samples_)) * duration;
  for (const Sample& sample : samples_) {
    samples.push_back({start, start + duration, sample.surface.get()});
    start += duration;
  }

  const size_t middle = samples.size() / 2;
  const OutputQueueEntry& shown = samples_[middle].picture;
  output = {.size = video_.size, .times = shown.times, .fieldOrder = shown.fieldOrder};
  if (const HRESULT result = LendTarget(output.surface); Failed(result)) return result;
  return processor_->Blt(*output.surface, samples[middle].start, crop_, samples);
}

// Pictures in the window are still to be read by the processor, so their surfaces remain in use.
bool OutputStage::Holds(int surface) const {
  return std::ranges::any_of(samples_, [=](const Sample& sample) { return sample.picture.surface == surface; });
}

// Pictures still waiting in the window are dropped without being shown, while the processor and
// the targets stay.
void OutputStage::Flush() {
  samples_.clear();
  rendered_ = 0;
}

}  // namespace drevo
