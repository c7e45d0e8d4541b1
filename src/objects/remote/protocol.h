// The operations that can be called in another process, and how their arguments get there. Proxy and stub both follow
// from an operation's signature, so they cannot disagree.
//
// A call is the operation's number and its arguments; a reply is the result and the out arguments.
#pragma once

#include "drevo/props.h"
#include "drevo/reader.h"
#include "drevo/sender.h"
#include "objects/remote/frame_transfer.h"

namespace drevo {

using OperationNumber = uint32_t;

template <auto... kOperations>
struct OperationList {
  template <auto kWanted>
  static consteval OperationNumber NumberOf() {
    constexpr bool kMatches[] = {std::is_same_v<OperationList<kOperations>, OperationList<kWanted>>...};
    OperationNumber number = 0;
    while (!kMatches[number]) ++number;
    return number;
  }
};

/// An operation's place is its number, so new ones go at the end.
using RemoteOperations =
    OperationList<&ISxSource::GetFormat, &ISxSource::GetFrameAtTimeAs, &ISxSource::GetFrameAtIndexAs, &ISxReader::Open,
                  &ISxReader::GetDuration, &ISxReader::GetFileName, &ISxReader::BreakWait, &ISxReader::Close,
                  &IMProps::SetValue, &IMProps::GetValue, &IMProps::GetCount, &IMProps::GetByIndex, &IMProps::Remove,
                  &IMProps::GetInfo, &IMProps::ValuesGetCount, &IMProps::ValuesGetByIndex, &IMProps::ValuesSetByIndex,
                  &IMProps::ValuesGetCurrent, &ISenderSource::GetFrame, &ISenderPull::PullFrame,
                  &IPlatformSender::GetSenderName, &IPlatformSender::GetFormats, &INamedObject::GetObjectName,
                  &IFormatInfo::GetVideoFormat, &IFormatInfo::GetAudioFormat>;

/// Asks whether the object has the interface whose identifier follows.
inline constexpr OperationNumber kQueryInterface = UINT32_MAX;

/// How an argument of type `T` travels. The proxy calls Send and later Store; between them the stub makes one of these
/// from the call, hands Pass() to the object and adds Reply. This one is for numbers.
template <class T>
struct Argument {
  static void Send(MessageWriter& call, T number) { call.Put(number); }
  explicit Argument(MessageReader& call) : value(call.Get<T>()) {}
  T Pass() { return value; }
  void Reply(MessageWriter&) {}
  static void Store(MessageReader&, T, HRESULT) {}

  T value;
};

/// A record, which may be missing. Unless it is const it comes back, as it was if the object leaves it alone.
template <class T>
struct Argument<T*> {
  using Record = std::remove_const_t<T>;

  static void Send(MessageWriter& call, T* record) {
    if (call.PutFlag(record)) call.Put(*record);
  }
  explicit Argument(MessageReader& call) : given(call.GetFlag()), value(given ? call.Get<Record>() : Record()) {}
  T* Pass() { return given ? &value : nullptr; }
  void Reply(MessageWriter& reply) {
    if (given && !std::is_const_v<T>) reply.Put(value);
  }
  static void Store(MessageReader&, const Record*, HRESULT) {}
  static void Store(MessageReader& reply, Record* record, HRESULT) {
    if (record) *record = reply.Get<Record>();
  }

  bool given;
  Record value;
};

/// Text going in.
template <>
struct Argument<const char16_t*> {
  static void Send(MessageWriter& call, const char16_t* text) {
    if (call.PutFlag(text)) call.PutText(text);
  }
  explicit Argument(MessageReader& call) : given(call.GetFlag()), value(given ? call.GetText() : u"") {}
  const char16_t* Pass() { return given ? value.c_str() : nullptr; }
  void Reply(MessageWriter&) {}
  static void Store(MessageReader&, const char16_t*, HRESULT) {}

  bool given;
  std::u16string value;
};

/// What the arguments that only come out have in common: `Owner` holds the object's answer until it has been sent.
template <class Owner>
struct OutArgument {
  static void Send(MessageWriter& call, const void* out) { call.PutFlag(out); }
  explicit OutArgument(MessageReader& call) : wanted(call.GetFlag()) {}
  auto Pass() { return wanted ? value.Put() : nullptr; }

  bool wanted;
  Owner value;
};

/// Text coming out. Only S_OK stores a null; with any other result that means that the object stored nothing.
template <>
struct Argument<BSTR*> : OutArgument<Bstr> {
  using OutArgument::OutArgument;
  void Reply(MessageWriter& reply) {
    if (wanted && reply.PutFlag(value.Get())) reply.PutText(value.View());
  }
  static void Store(MessageReader& reply, BSTR* out, HRESULT result) {
    if (!out) return;
    Bstr text = reply.GetFlag() ? Bstr(reply.GetText()) : Bstr();
    if (reply.Ok() && (text.Get() || result == S_OK)) *out = text.Detach();
  }
};

/// A frame coming out.
template <>
struct Argument<IUnknown**> : OutArgument<ComPtr<IUnknown>> {
  using OutArgument::OutArgument;
  void Reply(MessageWriter& reply) {
    const ComPtr<IPlatformFrame> frame = value.As<IPlatformFrame>();
    if (wanted && reply.PutFlag(frame.Get())) WriteFrame(reply, *frame);
  }
  static void Store(MessageReader& reply, IUnknown** out, HRESULT) {
    if (out) *out = reply.GetFlag() ? ReadFrame(reply).Detach() : nullptr;
  }
};

}  // namespace drevo
