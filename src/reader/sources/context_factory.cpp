#include "reader/sources/context_factory.h"

#include "core/text/paths.h"
#include "dash/dash_context.h"
#include "media/ffmpeg/open_input.h"
#include "mxf/mxf_context.h"
#include "platform/os/file.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/ffmpeg_context.h"
#include "reader/sources/growing/indexed_context.h"
#include "reader/sources/images/file_list.h"
#include "reader/sources/images/image_sequence_context.h"

namespace drevo {
namespace {

bool WantsMxfReader(std::u16string_view path, const XMLNodePtr& options) {
  return IsOwnClipListPath(path) || (IsMXFSourcePath(path) && !Get(options, kOptionForceFFmpeg, false));
}

/// The first test that matches decides. E_OUTOFMEMORY where memory ran out in the download of what may be a manifest:
/// taken for a source of another kind, a presentation would not open, with a code that says so.
HRESULT ChooseContext(std::u16string_view path, const XMLNodePtr& options, const AbortFlag& abort,
                      ComPtr<MContextBase>& chosen) {
  if (DashManifest manifest; IsDashSource(path, options, abort, manifest)) {
    chosen = MContextDASH::Create(std::move(manifest));
  } else if (manifest.download == E_OUTOFMEMORY) {
    return E_OUTOFMEMORY;
  } else if (IsImageSequencePath(path)) {
    chosen = MakeCounted<MImageSeqContext>();
  } else if (FindIndexPair(path)) {
    chosen = MakeCounted<MIndexedContext2>();
  } else if (WantsMxfReader(path, options)) {
    chosen = MContextMXF::Create();
  } else {
    chosen = MContextFMM::Create();
  }
  return S_OK;
}

/// Our MXF reader and FFmpeg's each read files that the other does not. Null for any other source.
ComPtr<MContextBase> ChooseRetry(std::u16string_view path, const MContextBase& failed) {
  if (!IsMXFSourcePath(path)) return nullptr;
  if (failed.GetKind() == kContextMxf) return MContextFMM::Create();
  return MContextMXF::Create();
}

bool RanOutOfTime(HRESULT opened) { return opened == kErrTimeout || opened == kErrOpenTimedOut; }

/// What the answer of a reader's open of a URL, or of a file that is there to be read, tells a host.
HRESULT ReasonOf(HRESULT opened) {
  switch (opened) {
    case AVERROR_HTTP_NOT_FOUND: return kErrFileNotFound;
    // No server answers at that address.
    case AVERROR(ECONNREFUSED):
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH): return kErrPathNotFound;
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN: return E_ACCESSDENIED;
    // The server is there but failed, as one that is overloaded or restarting does: asking again later may work.
    case AVERROR_HTTP_SERVER_ERROR: return kErrConnectionLost;
    // The source may well open once there is memory again.
    case AVERROR(ENOMEM):
    case E_OUTOFMEMORY: return E_OUTOFMEMORY;
    // The file is there, but the disk could not give the bytes that the open needed.
    case kErrDevice: return kErrDevice;
    default: return kErrCannotOpen;
  }
}

/// What a host is told when no context opened `path`: that it is missing or out of reach, where that can be told, and
/// otherwise that nothing reads it.
HRESULT WhyNotOpened(std::u16string_view path, HRESULT opened, OpenAbort& abort, const Deadline& deadline) {
  // A file whose open ran out of time may lie on a mount that has stopped answering, which a look at it would wait for.
  if (RanOutOfTime(opened)) return kErrTimeout;
  // Whatever its last call answered, an open that was aborted failed for that.
  if (opened == E_ABORT || abort.Flag().IsSet()) return E_ABORT;
  if (!IsUrl(path)) {
    const HRESULT readable =
        abort.Look(path, deadline, [name = std::u16string(path)](const AbortFlag&) { return CheckReadableFile(name); });
    if (Failed(readable)) return readable;
  }
  return ReasonOf(opened);
}

}  // namespace

HRESULT WhyNotOpened(std::u16string_view path, HRESULT opened) {
  if (RanOutOfTime(opened)) return kErrTimeout;
  if (!IsUrl(path)) {
    if (const HRESULT readable = CheckReadableFile(path); Failed(readable)) return readable;
  }
  return ReasonOf(opened);
}

Deadline OpenLimit(std::u16string_view path, const XMLNodePtr& options) {
  return OpenDeadline(ReadsLocalFile(path) ? Get(options, u"open_file.max_wait", 0) : OpenUrlLimitMs(options));
}

HRESULT CreateContext(std::u16string_view path, const XMLNodePtr& options, OpenAbort& abort,
                      ComPtr<MContextBase>& context) {
  return CreateContext(path, options, abort, OpenLimit(path, options), context);
}

HRESULT CreateContext(std::u16string_view path, const XMLNodePtr& options, OpenAbort& abort, const Deadline& deadline,
                      ComPtr<MContextBase>& context) {
  // The kind of a local file is told by the files beside it, which a mount that has stopped answering holds too.
  const auto choice = std::make_shared<ComPtr<MContextBase>>();
  if (const HRESULT looked = abort.Look(path, deadline,
                                        [choice, name = std::u16string(path), options](const AbortFlag& stop) {
                                          return ChooseContext(name, options, stop, *choice);
                                        });
      Failed(looked)) {
    return looked;
  }
  ComPtr<MContextBase> chosen = *choice;
  // Finding out what a URL holds may have taken all the time that the open has: a server that has not answered by then
  // would not answer the open itself.
  if (deadline.HasPassed()) return kErrTimeout;
  if (HRESULT opened = abort.Open(*chosen, path, options, deadline); Failed(opened)) {
    // A file that did not open in time would not open in time for the other reader either, and one that memory kept
    // from opening is not one that the other reader is for: its answer would stand for the want of memory.
    chosen = opened == kErrTimeout || opened == E_ABORT || ReasonOf(opened) == E_OUTOFMEMORY
                 ? nullptr
                 : ChooseRetry(path, *chosen);
    if (chosen) opened = abort.Open(*chosen, path, options, deadline);
    if (!chosen || Failed(opened)) return WhyNotOpened(path, opened, abort, deadline);
  }
  context = std::move(chosen);
  return S_OK;
}

}  // namespace drevo
