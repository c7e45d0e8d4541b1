#include "objects/remote/stub.h"

#include <tuple>

#include "objects/remote/protocol.h"

namespace drevo {
namespace {

template <class Interface>
ComPtr<Interface> TargetOf(IUnknown& object) {
  if constexpr (std::is_same_v<Interface, IMProps>) {
    if (ComPtr<IMProps2> newer = Query<IMProps2>(&object)) return newer;
  }
  return Query<Interface>(&object);
}

/// False when the connection must end.
template <class Interface, class... Args>
bool Answer(HRESULT (Interface::*operation)(Args...), IUnknown& object, MessageReader& call, Channel& channel) {
  std::tuple<Argument<Args>...> arguments{Argument<Args>(call)...};
  if (!call.IsComplete()) return false;

  const ComPtr<Interface> target = TargetOf<Interface>(object);
  MessageWriter reply;
  std::apply(
      [&](auto&... each) {
        reply.Put(target ? (target.Get()->*operation)(each.Pass()...) : E_NOINTERFACE);
        (each.Reply(reply), ...);
      },
      arguments);
  return reply.SendTo(channel);
}

bool AnswerQuery(IUnknown& object, MessageReader& call, Channel& channel) {
  const auto iid = call.Get<GUID>();
  if (!call.IsComplete()) return false;
  ComPtr<IUnknown> found;
  MessageWriter reply;
  reply.Put(object.QueryInterface(iid, found.PutVoid()));
  return reply.SendTo(channel);
}

template <auto... kOperations>
bool Dispatch(OperationList<kOperations...>, IUnknown& object, MessageReader& call, Channel& channel) {
  const auto number = call.Get<OperationNumber>();
  if (number == kQueryInterface) return AnswerQuery(object, call, channel);
  OperationNumber candidate = 0;
  return ((number == candidate++ && Answer(kOperations, object, call, channel)) || ...);
}

}  // namespace

void ServeCalls(IUnknown& object, Channel& channel) {
  while (const auto message = channel.Receive()) {
    MessageReader call(*message);
    if (!Dispatch(RemoteOperations(), object, call, channel)) return;
  }
}

}  // namespace drevo
