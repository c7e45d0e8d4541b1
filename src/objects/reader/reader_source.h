// What a reader object has open: its own engine, or another reader that works for it.
#pragma once

#include <string>

#include "core/auto_obj_base.h"
#include "drevo/platform.h"
#include "objects/reader/frame_query.h"

namespace drevo {

class ServerSource;

/// Opened once and closed once. Any thread may call; Close makes the calls under way, and all later ones, fail.
class ReaderSource : public AutoObjBase {
 public:
  virtual HRESULT GetFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) = 0;
  virtual HRESULT GetFormat(FormatDescriptor& format) = 0;
  virtual HRESULT GetDuration(double& seconds) = 0;
  virtual HRESULT GetFileName(std::u16string& name) = 0;
  virtual HRESULT BreakWait() = 0;
  virtual void Close() = 0;
  /// As Close, but what is slow about it may go on in the background.
  virtual void CloseWithoutWaiting() { Close(); }

  /// The object whose properties stand for the reader's, or null.
  virtual ComPtr<IUnknown> GetPropsTarget() { return nullptr; }

  /// Null unless the reading is done in the server process.
  virtual ServerSource* AsServer() { return nullptr; }

  /// An engine gives frames as they are decoded, and can be opened again where it stood. Any other source has already
  /// converted and post-processed its frames, and looks after its own connection and options.
  virtual bool IsEngine() const { return false; }
  /// Of an engine: the record of the frame delivered last. It stays, like the name, after Close.
  virtual FrameTimeRecord GetPositionInfo() { return {}; }
  /// Of an engine: the frame that the last request gave did not reach the host; see MReaderActive.
  virtual void ForgetLastDelivery() {}
  /// Of an engine: applies an option that can change while the source is open.
  virtual void SetOption(std::u16string_view /*name*/, std::u16string_view /*value*/) {}
};

}  // namespace drevo
