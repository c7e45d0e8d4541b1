#include "objects/reader/wait_state.h"

#include "core/platform_service.h"
#include "core/time/seconds.h"
#include "media/format/frame_duration.h"
#include "platform/text/case.h"
#include "platform/text/format.h"

namespace drevo {
namespace {

constexpr FormatDescriptor kBlankFormat = {.video = {.formatId = eMVF_HD1080_5994i}, .audio = {2, 48000, 16}};
constexpr double kDurationWithoutRate = 333666.6666;

constexpr double kCaptionScale = 2.0;
constexpr uint32_t kCaptionPlacement = 17;

std::u16string WithoutUserInformation(std::u16string_view url) {
  constexpr std::u16string_view kSchemeEnd = u"://";
  std::u16string shown(url);
  const size_t schemeEnd = url.find(kSchemeEnd);
  if (schemeEnd == url.npos) return shown;
  const size_t start = schemeEnd + kSchemeEnd.size();
  const size_t at = url.substr(start, url.find(u'/', start) - start).rfind(u'@');
  return at == url.npos ? shown : shown.erase(start, at + 1);
}

}  // namespace

std::u16string AttemptsCaption(std::u16string_view url, int attempts) {
  return u"Open network stream:\n" + WithoutUserInformation(url) + FormatWide("\nAttempts: %d", attempts);
}

void NetworkWaitState::RememberFrame(IPlatformFrame& frame) {
  ComPtr<IPlatformFrame> clone;
  if (Succeeded(frame.Clone(clone.Put(), kCloneSharedPicture, 0))) lastFrame_.Assign(std::move(clone));
}

void NetworkWaitState::Reset() {
  const std::scoped_lock lock(mutex_);
  waitFrame_.Reset();
  frameCount_ = 0;
  silence_.Reset();
}

HRESULT NetworkWaitState::MakePicture(const std::u16string& image, ComPtr<IPlatformFrame>& picture) const {
  IPlatformService* const service = GetPlatformFactory();
  if (const auto last = lastFrame_.Get(); last && EqualsNoCase(image, u"last")) {
    last->Clone(picture.Put(), kClonePrivatePicture, 0);
  } else if (service && !image.empty()) {
    service->LoadImage(image.c_str(), picture.Put(), nullptr);
  }
  // The results of the clone and the load are ignored; a picture that is still null is what leads
  // to the blank format.
  if (picture) return S_OK;
  return service ? service->CreateFrameFromFormat(&kBlankFormat, nullptr, 0, nullptr, picture.Put(), nullptr)
                 : E_UNEXPECTED;
}

HRESULT NetworkWaitState::PrepareNetworkWaitFrame(const std::u16string& image, const std::u16string& caption) {
  ComPtr<IPlatformFrame> picture;
  if (const HRESULT result = MakePicture(image, picture); Failed(result)) return result;
  // Drawn before the picture is assigned, so NextFrame never clones one without its caption. The
  // count runs on, so a new caption does not restart the times.
  if (!caption.empty()) picture->DrawText(caption.c_str(), kCaptionScale, 0, kCaptionPlacement, 0);
  waitFrame_.Assign(std::move(picture));
  return S_OK;
}

HRESULT NetworkWaitState::NextFrame(ComPtr<IPlatformFrame>& frame) {
  const std::scoped_lock lock(mutex_);
  const ComPtr<IPlatformFrame> picture = waitFrame_.Get();
  if (!picture) return E_UNEXPECTED;
  if (const HRESULT result = picture->Clone(frame.Put(), kCloneSharedPicture, 0); Failed(result)) return result;

  FormatDescriptor format;
  frame->GetFormat(&format, nullptr);
  const double duration = GetFrameDuration(format.video, false, kDurationWithoutRate);
  // Times are multiplied from the count, not summed, so rounding errors do not build up. The first
  // frame starts at one duration, the third at three. A failed clone uses up no number.
  const double number = static_cast<double>(++frameCount_);
  FrameTimeRecord record{.start = RoundToTime(number * duration), .flags = frameCount_ == 1 ? kFrameDiscontinuity : 0};
  frame->SetTime(&record);
  if (!IsUsableAudioFormat(format.audio)) return S_OK;

  // A wait frame shows no stop, but its silence needs one.
  record.stop = RoundToTime((number + 1) * duration);
  return frame->SetAudio(&format.audio, static_cast<uint32_t>(silence_.AudioBlockBytes(format.audio, record)), nullptr);
}

void NetworkWaitState::GetFormat(FormatDescriptor& format) const {
  if (const auto picture = waitFrame_.Get()) picture->GetFormat(&format, nullptr);
}

}  // namespace drevo
