// Senders: live sources that other components publish by name, and that a reader opens as "vn://name".
#pragma once

#include "drevo/bstr.h"
#include "drevo/records.h"
#include "drevo/unknown.h"

namespace drevo {

/// The senders that are published now. Out pointers may be null.
struct IMSenders : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F366155-473F-4AD5-A5C2-428FE0C8E03E");

  /// Makes the list afresh; S_FALSE when it is empty.
  virtual HRESULT GetCount(int32_t* count) = 0;
  /// The formats stay as they were when the sender has no way to tell them.
  virtual HRESULT GetByIndex(int32_t index, BSTR* name, VideoFormatDesc* video, AudioFormatDesc* audio) = 0;
  /// Neither case nor a slash at the end matters. kErrFileNotFound for an unknown name.
  virtual HRESULT GetByName(const char16_t* name, IUnknown** sender) = 0;
};

// What a sender may answer.

/// Gives the current frame. A reader comes with the id 0 and is given the one for its later requests; kErrNotFound
/// means that the sender no longer knows it.
struct ISenderSource : IUnknown {
  static constexpr GUID kIid = MakeGuid("CD799A77-3FD4-4237-92D4-D187B588D999");

  DREVO_RESERVED_SLOT(3)
  /// With the hints "remove_reader" the sender forgets the reader instead.
  virtual HRESULT GetFrame(uint64_t* readerId, IUnknown** frame, Time wait, const char16_t* hints) = 0;
};

/// The older form of ISenderSource.
struct ISenderPull : IUnknown {
  static constexpr GUID kIid = MakeGuid("CD799F70-3FD4-4237-92D4-D187B588D999");

  DREVO_RESERVED_SLOT(3)
  /// `remove` is -1 to have the reader forgotten, else 0.
  virtual HRESULT PullFrame(uint64_t* readerId, Time wait, IUnknown** frame, int32_t remove) = 0;
};

struct IPlatformSender : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F367A05-473F-4AD5-A5C2-428FE0C8E03E");

  DREVO_RESERVED_SLOT(3)
  DREVO_RESERVED_SLOT(4)
  DREVO_RESERVED_SLOT(5)
  DREVO_RESERVED_SLOT(6)
  virtual HRESULT GetSenderName(BSTR* name) = 0;
  virtual HRESULT GetFormats(VideoFormatDesc* video, AudioFormatDesc* audio) = 0;
};

/// Only marks its object as a sender.
struct ISenderMark : IUnknown {
  static constexpr GUID kIid = MakeGuid("CD799F77-3FD4-4237-92D4-D187B588D999");
};

struct INamedObject : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F366100-473F-4AD5-A5C2-428FE0C8E03E");

  DREVO_RESERVED_SLOT(3)
  virtual HRESULT GetObjectName(BSTR* name) = 0;
};

struct IFormatInfo : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F366105-473F-4AD5-A5C2-428FE0C8E03E");
  /// The `kind` of the format that the object delivers.
  static constexpr int32_t kOutput = 3;

  DREVO_RESERVED_SLOT(3)
  DREVO_RESERVED_SLOT(4)
  DREVO_RESERVED_SLOT(5)
  virtual HRESULT GetVideoFormat(int32_t kind, VideoFormatDesc* video, BSTR* name, BSTR* description) = 0;
  DREVO_RESERVED_SLOT(7)
  DREVO_RESERVED_SLOT(8)
  DREVO_RESERVED_SLOT(9)
  virtual HRESULT GetAudioFormat(int32_t kind, AudioFormatDesc* audio, BSTR* name, BSTR* description) = 0;
};

}  // namespace drevo
