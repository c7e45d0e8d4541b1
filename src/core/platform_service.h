// The hosting platform's service object, of which the process has one.
#pragma once

#include <memory>
#include <span>

#include "drevo/platform.h"

namespace drevo {

/// The service object, created on first use and kept for good; not counted for the caller. Null when it cannot be
/// created, in which case the next call tries again.
IPlatformService* GetPlatformFactory();

/// Its allocator, on the same terms.
IPlatformBufferAllocator* GetBufferAllocator();

/// Offered by the service of the platform built in, and by no other: frames whose picture is memory that someone else
/// owns, such as a picture that another process wrote, without a copy.
struct ILentPictures : IUnknown {
  static constexpr GUID kIid = MakeGuid("04481CF8-62B9-42E6-8BE6-319F596B2003");
  /// Where a lent picture begins, and how much memory behind it nothing else uses.
  static constexpr size_t kAlignment = 64;
  static constexpr size_t kSlack = 256;

  /// A frame whose picture is `picture`, which `keeper` keeps as it is while it lives; the frame may write into it.
  /// E_INVALIDARG where `picture` is not placed as above.
  virtual HRESULT CreateFrameOver(std::span<uint8_t> picture, std::shared_ptr<const void> keeper,
                                  IPlatformFrame** frame) = 0;
};

}  // namespace drevo
