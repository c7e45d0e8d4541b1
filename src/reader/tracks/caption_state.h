// The records that a subtitle holder keeps for its two caption channels. They start empty, and no operation of the
// holder fills them or starts the workers.
#pragma once

#include <array>
#include <deque>
#include <list>
#include <mutex>

#include "core/blob.h"
#include "core/worker_thread.h"
#include "drevo/bstr.h"
#include "drevo/records.h"

namespace drevo {

struct GuardedObjectList {
  std::mutex lock;
  std::list<ComPtr<IUnknown>> items;
};

struct AudioConvertBuffers {
  std::mutex lock;
  std::array<CBLOBHolder<>, 2> blocks;
};

struct AudioTrackSlot {
  GuardedObjectList list;
  AudioConvertBuffers buffers;
  int64_t value = 0;
};

struct AudioTrackTable {
  GuardedObjectList list;
  std::array<CBLOBHolder<>, 3> blocks;
  AudioTrackSlot firstSlot;
  int64_t value = 0;
  std::array<AudioTrackSlot, 2> slots;
  std::mutex lock;
  bool flag = true;
};

struct TrackEntryList : GuardedObjectList {
  bool flag = true;
};

struct AudioTrackTables {
  std::array<CBLOBHolder<>, 5> blocks;
  std::array<AudioConvertBuffers, 5> buffers;
  int32_t value = 0;
  std::array<AudioTrackTable, 4> tables;
  TrackEntryList entryList;
};

struct TrackChannelRecord : AudioTrackTables {
  struct Entry {
    Bstr text;
    std::array<ComPtr<IUnknown>, 3> objects;
  };

  std::array<CBLOBHolder<>, 5> channelBlocks;
  std::deque<Entry> entries;
  std::deque<int64_t> plainEntries;
  std::array<Time, 3> times = {kNoTime, kNoTime, kNoTime};
  std::array<int64_t, 4> values = {};
  double scale = 1;
  int64_t capacity = 16'384;
};

struct CaptionState {
  std::array<TrackChannelRecord, 2> channels;
  std::array<CWorkerThread, 2> workers;  ///< Last, so that they end before the records do.
};

}  // namespace drevo
