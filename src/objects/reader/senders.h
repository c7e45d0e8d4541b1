// Finding the senders that other components have published, and asking them for frames.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "drevo/com_ptr.h"
#include "drevo/platform.h"
#include "drevo/sender.h"
#include "props/xml_node.h"

namespace drevo {

/// What the published name of a sender begins with: the option "external_access.prefix" and a fixed text.
std::u16string SenderNamePrefix(const XMLNodePtr& options);

/// The first sender that calls itself `name`, in any case. kErrNotFound when there is none.
HRESULT ConnectToNamedSender(std::u16string_view name, const XMLNodePtr& options, ComPtr<IUnknown>& sender);

/// As the hints of FetchSenderFrame: the sender is to forget the reader, and gives no frame.
inline constexpr char16_t kRemoveReader[] = u"remove_reader";

/// The sender's current frame, as one of the caller's own. E_NOINTERFACE when the object has no way to give frames.
HRESULT FetchSenderFrame(IUnknown& sender, uint64_t& readerId, ComPtr<IPlatformFrame>& frame, Time wait,
                         const char16_t* hints);

/// The list of senders, for the object that derives from it. That object itself is never listed.
class IMSenderInfoImpl : public IMSenders {
 public:
  HRESULT GetCount(int32_t* count) final;
  HRESULT GetByIndex(int32_t index, BSTR* name, VideoFormatDesc* video, AudioFormatDesc* audio) final;
  HRESULT GetByName(const char16_t* name, IUnknown** sender) final;

 protected:
  ~IMSenderInfoImpl() = default;

  /// For the constructor.
  void SetSendersOptions(XMLNodePtr options) { options_ = std::move(options); }

 private:
  struct Sender {
    std::u16string name;
    ComPtr<IUnknown> object;
  };

  HRESULT BuildSendersList();
  const Sender* FindSender(std::u16string_view name) const;

  XMLNodePtr options_;
  std::recursive_mutex mutex_;  ///< Guards the list. Senders are called under it.
  std::vector<Sender> senders_;
};

}  // namespace drevo
