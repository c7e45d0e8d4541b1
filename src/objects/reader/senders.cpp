/*
 * Looks up published objects by name prefix, picks out those that act as senders, and either
 * connects to one, pulls a frame from it or keeps a list of them. Since senders differ in the
 * interfaces they offer, small helpers hide which one supplies the name, the formats or the frame.
 * The list methods share `senders_` under one lock: counting rebuilds it, while lookups by index
 * or name reuse it until it is empty or lacks the name.
 */
#include "objects/reader/senders.h"

#include <algorithm>

#include "drevo/props.h"
#include "objects/reader/frame_pipeline.h"
#include "objects/remote/running_objects.h"
#include "platform/com/com_object.h"
#include "platform/text/case.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr std::u16string_view kTeeSinkPrefix = u"Kelvaro TeeSink2";

/// The objects of those names that are still there.
std::vector<ComPtr<IUnknown>> ObjectsNamed(const std::vector<std::u16string>& names) {
  std::vector<ComPtr<IUnknown>> objects;
  for (const std::u16string& name : names) {
    // An object may go away between the listing and this lookup, so the result can be shorter than
    // `names`.
    if (ComPtr<IUnknown> object; Succeeded(GetRunningObjectByName(name, object))) objects.push_back(std::move(object));
  }
  return objects;
}

bool IsSender(const ComPtr<IUnknown>& object) {
  return object.As<IPlatformSender>() || object.As<ISenderMark>() || object.As<ISenderSource>();
}

/// What an object calls itself, by INamedObject or else by its `props`; empty when it does not say.
std::u16string ObjectName(const ComPtr<IUnknown>& object, const ComPtr<IMProps>& props) {
  Bstr name;
  const ComPtr<INamedObject> named = object.As<INamedObject>();
  if (!named && !props) return {};
  // INamedObject has the last word: if it fails, the props are not asked. S_FALSE counts as no
  // name too.
  const HRESULT result = named ? named->GetObjectName(name.Put()) : props->GetValue(u"object_name", name.Put());
  return std::u16string(result == S_OK ? name.View() : u"");
}

std::u16string ListedName(const ComPtr<IUnknown>& object) {
  if (const auto sender = object.As<IPlatformSender>()) {
    Bstr name;
    return std::u16string(sender->GetSenderName(name.Put()) == S_OK ? name.View() : u"");
  }
  const ComPtr<IMProps> newer = object.As<IMProps2>();
  return ObjectName(object, newer ? newer : object.As<IMProps>());
}

HRESULT GetSenderFormats(const ComPtr<IUnknown>& object, VideoFormatDesc* video, AudioFormatDesc* audio) {
  if (const auto sender = object.As<IPlatformSender>()) return sender->GetFormats(video, audio);
  // This kind is not asked for its formats; it reports zeroed ones.
  if (object.As<ISenderSource>()) {
    if (video) *video = {};
    if (audio) *audio = {};
  } else if (const auto formats = object.As<IFormatInfo>()) {
    Bstr name, description;
    if (video) formats->GetVideoFormat(IFormatInfo::kOutput, video, name.Put(), description.Put());
    if (audio) formats->GetAudioFormat(IFormatInfo::kOutput, audio, name.Put(), description.Put());
  }
  return S_OK;
}

HRESULT AskForFrame(IUnknown& sender, uint64_t& readerId, IUnknown** frame, Time wait, const char16_t* hints) {
  if (const auto source = Query<ISenderSource>(&sender)) return source->GetFrame(&readerId, frame, wait, hints);
  ComPtr<ISenderPull> pull;
  if (const HRESULT result = sender.QueryInterface(ISenderPull::kIid, pull.PutVoid()); Failed(result)) return result;
  // PullFrame takes no hints, so a removal travels as -1 in its last argument, and other hints are
  // dropped.
  return pull->PullFrame(&readerId, wait, frame, EqualsNoCase(ViewOf(hints), kRemoveReader) ? -1 : 0);
}

}  // namespace

std::u16string SenderNamePrefix(const XMLNodePtr& options) {
  return Get<std::u16string>(options, u"external_access.prefix") + u"Kelvaro_MSender";
}

HRESULT ConnectToNamedSender(std::u16string_view name, const XMLNodePtr& options, ComPtr<IUnknown>& sender) {
  std::vector<std::u16string> published;
  if (const HRESULT result = ListRunningObjectNames(published, SenderNamePrefix(options)); Failed(result))
    return result;
  for (ComPtr<IUnknown>& object : ObjectsNamed(published)) {
    const ComPtr<IMProps2> props = object.As<IMProps2>();
    // An object that does not tell its name yields an empty one, which an empty `name` would
    // match; hence the first test.
    if (!name.empty() && (props || IsSender(object)) && EqualsNoCase(ObjectName(object, props), name)) {
      sender = std::move(object);
      return S_OK;
    }
  }
  return kErrNotFound;
}

HRESULT FetchSenderFrame(IUnknown& sender, uint64_t& readerId, ComPtr<IPlatformFrame>& frame, Time wait,
                         const char16_t* hints) {
  ComPtr<IUnknown> object;
  if (const HRESULT result = AskForFrame(sender, readerId, object.Put(), wait, hints); Failed(result)) return result;
  // A removal brings no frame, so it must return before a null object is taken for an error.
  // `frame` stays as it was.
  if (EqualsNoCase(ViewOf(hints), kRemoveReader)) return S_OK;
  ComPtr<IPlatformFrame> local;
  const HRESULT result = object ? ImportFrame(object.Get(), local) : E_UNEXPECTED;
  // A sender in this process may give the same frame to all its readers.
  return Failed(result) ? result : local->Clone(frame.Put(), kCloneSharedPicture, 0);
}

// The caller holds `mutex_`. The list is emptied first, so a failed listing leaves none of the old
// entries, and pointers from FindSender do not outlive this call. S_FALSE means that nothing was
// found.
HRESULT IMSenderInfoImpl::BuildSendersList() {
  senders_.clear();
  std::vector<std::u16string> published;
  if (const HRESULT result = ListRunningObjectNames(published, SenderNamePrefix(options_)); Failed(result)) {
    return result;
  }
  ListRunningObjectNames(published, kTeeSinkPrefix);

  const bool onlySenders = Get(options_, u"senders.enum_only_sources", true);
  for (ComPtr<IUnknown>& object : ObjectsNamed(published)) {
    if ((onlySenders && !IsSender(object)) || IsSameObject(object.Get(), this)) continue;
    std::u16string name = ListedName(object);
    // Names are unique without regard to case, and the first one wins: after "Cam", a "CAM" is
    // dropped. GetByName could not tell them apart.
    if (!name.empty() && !FindSender(name)) senders_.push_back({std::move(name), std::move(object)});
  }
  return senders_.empty() ? S_FALSE : S_OK;
}

const IMSenderInfoImpl::Sender* IMSenderInfoImpl::FindSender(std::u16string_view name) const {
  const auto found = std::ranges::find_if(senders_, [&](const Sender& each) { return EqualsNoCase(each.name, name); });
  return found != senders_.end() ? &*found : nullptr;
}

HRESULT IMSenderInfoImpl::GetCount(int32_t* count) {
  return Guarded([&] {
    const std::scoped_lock lock(mutex_);
    const HRESULT result = BuildSendersList();
    if (count) *count = static_cast<int32_t>(senders_.size());
    return result;
  });
}

HRESULT IMSenderInfoImpl::GetByIndex(int32_t index, BSTR* name, VideoFormatDesc* video, AudioFormatDesc* audio) {
  return Guarded([&] {
    const std::scoped_lock lock(mutex_);
    // A list that exists is kept, so that indexes still match the last GetCount; a GetByName that
    // misses rebuilds it, however, and may renumber them.
    if (senders_.empty()) BuildSendersList();
    if (index < 0 || index >= std::ssize(senders_)) return E_INVALIDARG;
    // A copy, because the sender is called below under a recursive lock: a call back on this
    // thread could rebuild the list and destroy the entry.
    const Sender sender = senders_[index];
    StoreText(name, sender.name);
    return video || audio ? GetSenderFormats(sender.object, video, audio) : S_OK;
  });
}

HRESULT IMSenderInfoImpl::GetByName(const char16_t* name, IUnknown** sender) {
  std::u16string_view wanted = ViewOf(name);
  if (wanted.empty()) return E_INVALIDARG;
  // Drops one trailing slash: "Cam/" becomes "Cam", while "/" alone stays.
  if (wanted.size() > 1 && (wanted.ends_with(u'/') || wanted.ends_with(u'\\'))) wanted.remove_suffix(1);
  return Guarded([&] {
    const std::scoped_lock lock(mutex_);
    // Only a miss costs a new listing, so a name found here may belong to a sender that has since
    // been withdrawn.
    if (!FindSender(wanted)) BuildSendersList();
    const Sender* const found = FindSender(wanted);
    if (!found) return kErrFileNotFound;
    // With a null `sender` the call just tells whether the name is known.
    return sender ? found->object.As<IUnknown>().CopyTo(sender) : S_OK;
  });
}

}  // namespace drevo
