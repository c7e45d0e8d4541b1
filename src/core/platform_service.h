// The hosting platform's service object, of which the process has one.
#pragma once

#include <memory>
#include <span>

#include "drevo/platform.h"

namespace drevo {

class LendableBlock;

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

  /// A frame whose picture is `picture`, which `keeper` keeps as it is while it lives. The frame may write into it
  /// unless `ownerReadsIt`, as an owner that may send it again does; then the frame copies it before it draws.
  /// E_INVALIDARG where `picture` is not placed as above.
  virtual HRESULT CreateFrameOver(std::span<uint8_t> picture, std::shared_ptr<const void> keeper, bool ownerReadsIt,
                                  IPlatformFrame** frame) = 0;
};

/// Offered by the frames of the platform built in: the memory that their picture lies in where another process may
/// be lent it, which lives as long as the frame keeps its picture; null where it lies in other memory.
struct ILendablePicture : IUnknown {
  static constexpr GUID kIid = MakeGuid("5E0B7C3A-1F64-4D8B-9A27-C83E6D14B590");
  virtual const LendableBlock* GetLendableBlock() = 0;
};

/// Offered by the module's class factory to the server program that loads it: from the call on, the platform built in
/// makes its pictures in memory that the server lends to its client, so that they cross without a copy.
struct IPictureLending : IUnknown {
  static constexpr GUID kIid = MakeGuid("A3D94F17-6C2E-4B05-8E71-0F5B2A9C63D8");
  virtual void LendPicturesToOtherProcesses() = 0;
};

}  // namespace drevo
