/*
 * Takes a frame request through its stages: fetch a frame or copy the last one, resample its
 * sound, complete the request from the frame, convert, and post-process. Run drives the loop and
 * goes round again with the next frame while the converter answers kErrTryAgain. FetchAndKeep
 * stores the relabelled frame in lastFrame_, from which a later request with the hint
 * "repeat_last" starts. Requests share one converter and take turns at it under converterMutex_.
 */
#include "objects/reader/frame_pipeline.h"

#include "core/platform_service.h"
#include "media/audio/sound_margin.h"
#include "media/format/format_descriptor.h"
#include "media/picture/mirror.h"
#include "objects/reader/output_options.h"
#include "platform/com/class_table.h"
#include "platform/os/process.h"
#include "props/attribute_text.h"
#include "props/copy.h"
#include "props/props.h"

namespace drevo {
namespace {

/// How often a converter that asks for more is given the same frame again before the request fails.
constexpr int kMaxRepeatsForConverter = 64;

/// The flags of IPlatformService::CopyFrame that share the picture.
constexpr uint32_t kCopySharedPicture = 2;

FormatDescriptor FormatOf(IPlatformFrame& frame) {
  FormatDescriptor format;
  frame.GetFormat(&format, nullptr);
  return format;
}

// A success without a copy turns into E_UNEXPECTED, so a caller that has checked the result may
// use `copy` without a null check.
HRESULT CopyFrame(IPlatformFrame& frame, ComPtr<IPlatformFrame>& copy) {
  IPlatformService* const service = GetPlatformFactory();
  const HRESULT result = service ? service->CopyFrame(&frame, copy.Put(), kCopySharedPicture, 0) : E_UNEXPECTED;
  return Failed(result) || copy ? result : E_UNEXPECTED;
}

// Puts the sound and the time into a new frame instead of removing the picture from the old one. A
// frame without sound becomes one with a time alone. On failure `frame` may be null, so the caller
// must stop there.
HRESULT KeepOnlyAudio(ComPtr<IPlatformFrame>& frame) {
  IPlatformService* const service = GetPlatformFactory();
  FrameInfo info;
  ComPtr<IPlatformFrame> sound;
  HRESULT result = service ? frame->GetInfo(&info) : E_UNEXPECTED;
  if (Succeeded(result)) result = service->CreateFrame(0, sound.Put());
  if (Succeeded(result) && info.audio) result = sound->SetAudio(&info.audioFormat, info.audioBytes, info.audio);
  if (Succeeded(result)) result = sound->SetTime(&info.time);
  frame = std::move(sound);
  return result;
}

/// Fills in from the frame what the request leaves open, and drops the picture when it wants none.
HRESULT CompleteRequest(VideoFormatDesc& requested, ComPtr<IPlatformFrame>& frame) {
  if (IsVideoDisabled(requested)) return KeepOnlyAudio(frame);
  // A request with no video properties stays as it is. One that gives some takes the rest from the
  // frame; as `requested` belongs to Run, the completed format also holds for later rounds of its
  // loop.
  if (!IsUsableVideoFormat(requested) && HasAnyVideoProps(requested)) {
    requested = CompleteVideoProps(requested, FormatOf(*frame).video);
  }
  return S_OK;
}

/// Brings the frame's sound to the rate that the request asks for, where the reader gave it the margin for that: as the
/// source's whole sound resampled in one pass puts it, however the frame was reached. The converter takes the rest.
HRESULT ResampleSound(const FormatDescriptor& request, IPlatformFrame& frame) {
  FrameInfo info;
  if (!(GetFormatStreamMask(request, true) & kStreamAudio) || request.audio.sampleRate == 0 ||
      Failed(frame.GetInfo(&info)) || !info.audio || info.audioFormat.sampleRate == request.audio.sampleRate) {
    return S_OK;
  }
  uint32_t bytes = 0;
  uint64_t at = 0;
  // The value is the address of the margin's bytes, not the bytes themselves. Without a margin the
  // sound goes on at its own rate.
  if (frame.GetNamedValue(kSoundMarginName, &bytes, &at) != S_OK || bytes == 0) return S_OK;
  const std::span margin(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(at)), bytes);

  // Reverse play turned the block round, sample by sample; its margin keeps the order of the source.
  const bool reversed = info.time.flags & kFrameReversed;
  const size_t align = AudioBlockAlign(info.audioFormat);
  std::vector<uint8_t> block(info.audio, info.audio + info.audioBytes);
  // Works on the copy in `block`, so the frame keeps its own sound if resampling fails. A row here
  // is one sample of all channels: 4 bytes for 16-bit stereo, so the samples change order but left
  // and right do not.
  if (reversed && align > 0) FlipRowsVertically(block.data(), block.size(), align);
  std::vector<uint8_t> resampled;
  const HRESULT result = ResampleWithMargin(info.audioFormat, block, margin, request.audio.sampleRate, resampled);
  if (result != S_OK) return Failed(result) ? result : S_OK;
  if (reversed) FlipRowsVertically(resampled.data(), resampled.size(), align);

  AudioFormatDesc format = info.audioFormat;
  format.sampleRate = request.audio.sampleRate;
  return frame.SetAudio(&format, static_cast<uint32_t>(resampled.size()), resampled.data());
}

bool NeedsConversion(const FormatDescriptor& request, IPlatformFrame& frame) {
  const uint32_t parts = GetFormatStreamMask(request, true);
  if (parts == 0) return false;
  const FormatDescriptor format = FormatOf(frame);
  return ((parts & kStreamVideo) && !VideoPropsEqual(request.video, format.video)) ||
         ((parts & kStreamAudio) && !AudioPropsEqual(request.audio, format.audio));
}

// The hints are the base, but "scaling_quality" from the options replaces theirs, because it is
// set after the merge. The rate carries only the direction: -1.0 with the hint "reverse", else
// 1.0.
std::u16string ConverterOptions(const XMLNodePtr& hints, const XMLNodePtr& options, bool async) {
  const XMLNodePtr all = CreateNode(u"props");
  MergeAttributes(hints, all, MergeMode::kOverwrite);
  if (const auto quality = TryGet<std::u16string>(options, u"scaling_quality")) Set(all, u"scaling_quality", *quality);
  return SaveAttributesToText(all) + (Get(hints, u"reverse", false) ? u" rate='-1.0'" : u" rate='1.0'") +
         (async ? u" async=true" : u"");
}

}  // namespace

HRESULT ImportFrame(IUnknown* object, ComPtr<IPlatformFrame>& frame) {
  ComPtr<IPlatformFrame> given = Query<IPlatformFrame>(object);
  if (!given) return E_NOINTERFACE;
  // A frame that cannot tell its process is imported like a foreign one.
  if (uint32_t owner = 0; Succeeded(given->GetProcessId(&owner)) && owner == CurrentProcessId()) {
    frame = std::move(given);
    return S_OK;
  }
  IPlatformService* const service = GetPlatformFactory();
  return service ? service->ImportFrame(given.Get(), frame.Put(), 0) : E_UNEXPECTED;
}

HRESULT FramePipeline::Run(FrameQuery query, const XMLNodePtr& options, const Fetch& fetch,
                           ComPtr<IPlatformFrame>& frame) {
  FormatDescriptor request = query.format ? *query.format : FormatDescriptor();
  if (IsUsableVideoFormat(request.video)) NormalizeVideoProps(request.video, true);
  // Refused before the first fetch, so that a request for such a format uses up no frame. A fourcc
  // of 0 leaves the pixel format open and passes.
  if (!IsVideoDisabled(request.video) && request.video.fourcc != 0 && !IsPackedVideoFormat(request.video)) {
    return kErrUnsupportedFormat;
  }

  // Only rounds on a repeated frame count, so a source that keeps giving new frames may feed the
  // converter for as long as it asks. With the limit of 64, the same frame goes in up to 65 times:
  // once, and 64 repeats.
  for (int repeats = 0; repeats <= kMaxRepeatsForConverter;) {
    const auto repeated = Get(query.hints, u"repeat_last", false) ? lastFrame_.Get() : nullptr;
    const HRESULT fetched = repeated ? CopyFrame(*repeated, frame) : FetchAndKeep(query, options, fetch, frame);
    if (Failed(fetched)) return fetched;

    // Comes before CompleteRequest, whose sound-only frame is built anew and has no margin.
    HRESULT result = ResampleSound(request, *frame);
    if (Succeeded(result)) result = CompleteRequest(request.video, frame);
    if (Succeeded(result)) result = ConvertRequest(request, query.hints, options, frame);
    if (Succeeded(result)) result = PostProcessFrame(query.hints, options, frame);
    if (result != kErrTryAgain) return Failed(result) ? result : fetched;

    frame.Reset();
    if (Get(query.hints, u"convert.no_wait", false)) return S_FALSE;
    // The converter has taken the frame asked for, so the next round fetches the one after it, not
    // the same position again.
    query.seconds = query.index = FrameQuery::kNext;
    repeats += repeated || fetched == S_FALSE;
  }
  return kErrTryAgain;
}

HRESULT FramePipeline::FetchAndKeep(const FrameQuery& query, const XMLNodePtr& options, const Fetch& fetch,
                                    ComPtr<IPlatformFrame>& frame) {
  ComPtr<IPlatformFrame> fetched;
  const HRESULT result = fetch(query, fetched);
  if (Failed(result)) return result;
  if (!fetched) return E_UNEXPECTED;
  // Input and output are the same pointer; ImportFrame holds its own reference to the input while
  // it writes the output.
  if (const HRESULT imported = ImportFrame(fetched.Get(), fetched); Failed(imported)) return imported;

  // Done before the frame is kept, since a repeated frame does not come through here again and
  // must bear its labels already.
  RelabelFrame(*fetched, options);
  lastFrame_.Assign(fetched);
  const HRESULT copied = CopyFrame(*fetched, frame);
  return Failed(copied) ? copied : result;
}

HRESULT FramePipeline::ConvertRequest(const FormatDescriptor& request, const XMLNodePtr& hints,
                                      const XMLNodePtr& options, ComPtr<IPlatformFrame>& frame) {
  if (!NeedsConversion(request, *frame)) return S_OK;
  const std::scoped_lock lock(converterMutex_);
  // A platform without a converter still delivers: the frame tells its format.
  if (!converter_ && Failed(CreateInstance(CLSID_PlatformConverter, converter_))) return S_OK;

  const std::u16string asyncId = Get<std::u16string>(hints, u"async_id");
  // Emptied here, so that a null `frame` after a successful call means that the converter gave
  // nothing back.
  const ComPtr<IPlatformFrame> input = std::move(frame);
  const HRESULT result = converter_->Convert(asyncId.c_str(), input.Get(), &request, frame.Put(), nullptr,
                                             ConverterOptions(hints, options, !asyncId.empty()).c_str());
  return Failed(result) || frame ? result : kErrTryAgain;
}

HRESULT FramePipeline::PostProcessFrame(const XMLNodePtr& hints, const XMLNodePtr& options,
                                        ComPtr<IPlatformFrame>& frame) const {
  if (postProcessing_ == PostProcessing::kPictureAndSound) {
    ComPtr<IPlatformMediaFrame> picture = frame.As<IPlatformMediaFrame>();
    if (!picture) return E_NOINTERFACE;
    frame = ApplyRotateMirrorCropOptions(std::move(picture), hints, options).As<IPlatformFrame>();
    if (!frame) return E_NOINTERFACE;
  }
  ApplyAudioOptions(*frame, hints, options);
  return S_OK;
}

}  // namespace drevo
