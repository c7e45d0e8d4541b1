// The ancillary-data side-car file: timed records of named items, which go onto the frames under their own names.
//
// All numbers are little-endian. The file is the marker 0x77BB0000 and then its records. A record is its start and end
// (64 bits each), 32 further bytes, its items and the marker again. An item is its size, the size of its name, the
// name, the size of its payload with bit 31 set for text, and the payload.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/worker_thread.h"
#include "drevo/platform.h"

namespace drevo {

class File;

/// One thread at a time opens, attaches and closes. A loader thread may add records meanwhile; a call then waits for as
/// much of the file as it needs, so frames get the same either way.
class CANCDataFile {
 public:
  ~CANCDataFile() { Close(); }

  /// Replaces the records, unless the file cannot be read or is of another kind (E_INVALIDARG). The records before a
  /// damaged one are kept. When none is, the answer is kErrCannotOpen or kErrNothingOpen, except with `asynchronous`,
  /// which leaves the loading to a thread.
  HRESULT Open(std::u16string_view path, bool asynchronous);
  void Close();
  /// Any thread may ask.
  bool HasRecords() const;

  /// Attaches the next record if it starts before the frame's stop; else S_FALSE. After a discontinuity the next is
  /// the first that has not ended.
  HRESULT AttachToFrame(IUnknown* frame);
  /// The same, for a caller that knows better than the frame's flags whether to `rewind`.
  HRESULT AttachToFrame(IPlatformFrame& frame, bool rewind);

 private:
  struct Item {
    std::vector<uint8_t> payload;
    bool isText = false;
  };
  struct CTimedData {
    Time start = 0;
    Time end = 0;
    std::map<std::u16string, Item> items;
  };

  /// With a `loader`, it ends when that is asked to stop.
  HRESULT Load(const File& file, const CWorkerThread* loader);
  /// Adds the whole records at the front of `bytes` and removes them. S_FALSE when the file says that it ends there.
  HRESULT TakeRecords(std::vector<uint8_t>& bytes, bool moreFollows);
  /// S_FALSE when the file ends before the record does.
  static HRESULT ReadRecord(LittleEndianReader& reader, CTimedData& record);
  void SetLoading(bool loading);

  /// Null when none is due. Under the lock.
  const CTimedData* TakeDueRecord(const FrameTimeRecord& frame, bool rewind);

  mutable std::mutex mutex_;  ///< Guards all up to `progress_`.
  std::map<Time, CTimedData> records_;
  Time nextStart_ = kNoTime;  ///< A time and not an iterator, so that records which are added later are found.
  bool loading_ = false;
  mutable std::condition_variable progress_;

  CWorkerThread loader_;
};

}  // namespace drevo
