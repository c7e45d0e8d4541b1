/*
 * Drives one file object through several of its interfaces, all taken from the same instance, so
 * what one call opens or sets is there for the others. Pulled frames go through the reader and
 * come back as a result paired with a frame; pushed frames reach the receiver, once OpenPlayer has
 * connected it. Texts are widened on the way in and narrowed on the way out.
 */
#include "system/host.h"

#include <thread>

#include "system/loaded_module.h"

namespace drevo::test {

Host::Host() {
  ComPtr<IClassFactory> factory;
  HRESULT result = Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid());
  // The factory is used only if it was obtained, so the exception carries the code of the first
  // step that failed.
  if (Succeeded(result)) result = factory->CreateInstance(nullptr, IDrevo::kIid, player.PutVoid());
  if (Failed(result)) throw CreationFailed(result);
  packer = player.As<IMPacker_I>();
  playerProps = player.As<IMProps>();
  reader = player.As<ISxReader>();
  readerProps = player.As<IMProps2>();
}

HRESULT Host::OpenReader(const std::string& source, const std::string& options) {
  return reader->Open(Wide(source).c_str(), Wide(options).c_str());
}

Delivery Host::AtIndexAs(const FormatDescriptor& format, int index, const std::string& hints) {
  ComPtr<IUnknown> frame;
  const HRESULT result = reader->GetFrameAtIndexAs(&format, index, wait, frame.Put(), Wide(hints).c_str());
  return {result, frame.As<IPlatformFrame>()};
}

Delivery Host::AtTime(double seconds, const std::string& hints) {
  ComPtr<IUnknown> frame;
  const HRESULT result = reader->GetFrameAtTime(seconds, wait, frame.Put(), Wide(hints).c_str());
  return {result, frame.As<IPlatformFrame>()};
}

Delivery Host::AtTimeAs(const FormatDescriptor& format, double seconds, const std::string& hints) {
  ComPtr<IUnknown> frame;
  const HRESULT result = reader->GetFrameAtTimeAs(&format, seconds, wait, frame.Put(), Wide(hints).c_str());
  return {result, frame.As<IPlatformFrame>()};
}

std::vector<Delivery> Host::ReadOn(size_t count, const std::string& hints) {
  std::vector<Delivery> frames;
  while (frames.size() < count) {
    Delivery next = Next(hints);
    // Stops at success codes such as S_FALSE too, and drops that delivery: three S_OK answers and
    // then another give three frames.
    if (next.result != S_OK) break;
    frames.push_back(std::move(next));
  }
  return frames;
}

double Host::Duration() {
  // The call's result is not looked at; -1 remains unless the call writes a length.
  double seconds = -1;
  reader->GetDuration(&seconds);
  return seconds;
}

HRESULT Host::OpenPlayer(const std::string& source, const std::string& options) {
  const HRESULT result = player->SetFileName(Wide(source).c_str(), Wide(options).c_str());
  // The name must be accepted first, since Open takes no source, just the receiver.
  return Failed(result) ? result : packer->Open(&receiver);
}

Delivery Host::Still(double seconds) {
  ComPtr<IPlatformObject> frame;
  // Goes to the player, so `wait` does not bound this request.
  const HRESULT result = player->GetFrameAt(seconds, 0, frame.Put());
  return {result, frame.As<IPlatformFrame>()};
}

std::optional<std::string> Host::Get(const std::string& name) {
  Bstr value;
  if (readerProps->GetValue(Wide(name).c_str(), value.Put()) != S_OK) return std::nullopt;
  return Narrow(value.View());
}

HRESULT Host::Set(const std::string& name, const std::string& value) {
  return readerProps->SetValue(Wide(name).c_str(), Wide(value).c_str());
}

std::u16string Wide(const std::string& text) { return Path(text).u16string(); }
std::string Narrow(std::u16string_view text) { return Path(text).string(); }

bool Eventually(const std::function<bool()>& condition) {
  using namespace std::chrono;
  // The condition is tested before the first sleep and again after each one, ahead of the limit:
  // one that already holds returns at once.
  for (const auto limit = steady_clock::now() + 1min; !condition(); std::this_thread::sleep_for(2ms)) {
    if (steady_clock::now() > limit) return false;
  }
  return true;
}

}  // namespace drevo::test
