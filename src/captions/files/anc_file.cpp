/*
 * Loads a side-car file into a map of records keyed by start time and hands them to frames one at
 * a time. Open checks the marker, then runs Load itself or on the loader thread; Load reads
 * chunks, from which TakeRecords moves whole records into the map. Attaching waits until the map
 * reaches the frame's stop or loading ends, then TakeDueRecord picks by `nextStart_`, which moves
 * past each record taken. The mutex guards this shared state, and `progress_` wakes the waiting
 * calls.
 */
#include "captions/files/anc_file.h"

#include <algorithm>

#include "captions/files/caption_lines.h"
#include "core/frame_time.h"
#include "platform/com/errors.h"
#include "platform/os/file.h"
#include "platform/text/utf.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

constexpr uint32_t kMarker = 0x77BB0000;
constexpr uint32_t kEndOfFile = 0xFFFFFFFF;
constexpr size_t kUnreadHeaderBytes = 32;
constexpr size_t kSizeWordsBytes = 8;
constexpr uint32_t kTextBit = 0x80000000;

/// The file's times were rounded by whoever wrote it, and the frames' by us.
constexpr Time kRounding = kMillisecond;

HRESULT CheckFile(std::u16string_view path, File& file) {
  if (const HRESULT result = file.Open(path); Failed(result)) return result;
  uint8_t start[sizeof kMarker] = {};
  file.ReadAt(0, start);
  return LittleEndianReader(start).U32() == kMarker ? S_OK : E_INVALIDARG;
}

void AttachItem(IPlatformFrame& frame, const std::u16string& name, std::span<const uint8_t> payload, bool isText) {
  if (isText) {
    frame.SetNamedText(name.c_str(), ToUtf16Lossy(TextOf(payload)).c_str());
  } else if (payload.size() == sizeof(uint64_t)) {
    // Eight bytes are handed over as the pointer argument itself, with a size of 0, and not as the
    // address of data.
    frame.SetNamedData(name.c_str(), 0, Load<const void*>(payload.data()));
  } else {
    frame.SetNamedData(name.c_str(), static_cast<uint32_t>(payload.size()), payload.data());
  }
}

}  // namespace

HRESULT CANCDataFile::Open(std::u16string_view path, bool asynchronous) {
  const auto file = std::make_shared<File>();
  if (const HRESULT result = CheckFile(path, *file); Failed(result)) return result;
  // Only after the check, so that a file which fails it leaves the old records in place.
  Close();
  if (!asynchronous) {
    const HRESULT result = Guarded([&] { return Load(*file, nullptr); });
    return HasRecords() ? S_OK : Failed(result) ? result : kErrNothingOpen;
  }

  // Set before the thread starts; otherwise HasRecords could see neither records nor loading and
  // say no too early.
  SetLoading(true);
  const HRESULT started = loader_.Start([this, file] {
    const HRESULT result = Guarded([&] { return Load(*file, &loader_); });
    file->Close();
    SetLoading(false);
    return result;
  });
  // No thread will clear the flag now, and waiting calls would never wake.
  if (Failed(started)) SetLoading(false);
  return started;
}

void CANCDataFile::Close() {
  // Comes before the lock, which the loader needs to add records, and before the clearing, so that
  // no old record arrives after it.
  loader_.Stop();
  const std::scoped_lock lock(mutex_);
  records_.clear();
  nextStart_ = kNoTime;
}

bool CANCDataFile::HasRecords() const {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [this] { return !loading_ || !records_.empty(); });
  return !records_.empty();
}

void CANCDataFile::SetLoading(bool loading) {
  const std::scoped_lock lock(mutex_);
  loading_ = loading;
  progress_.notify_all();
}

HRESULT CANCDataFile::Load(const File& file, const CWorkerThread* loader) {
  constexpr int64_t kChunkBytes = 64 * 1024;
  const int64_t size = file.Size().value_or(0);
  std::vector<uint8_t> bytes;
  HRESULT result = S_OK;
  for (int64_t offset = sizeof kMarker; offset < size && result == S_OK; offset += kChunkBytes) {
    if (loader && !loader->ShouldRun()) return E_ABORT;
    const size_t held = bytes.size();
    bytes.resize(held + std::min(kChunkBytes, size - offset));
    result = file.ReadAt(offset, std::span(bytes).subspan(held));
    if (Succeeded(result)) result = TakeRecords(bytes, offset + kChunkBytes < size);
    progress_.notify_all();
  }
  return result;
}

HRESULT CANCDataFile::TakeRecords(std::vector<uint8_t>& bytes, bool moreFollows) {
  for (LittleEndianReader reader(bytes);;) {
    const auto taken = static_cast<ptrdiff_t>(reader.Position());
    CTimedData record;
    const HRESULT result = ReadRecord(reader, record);
    // Tested before the result, since a record cut off by the chunk can look like the file's end
    // or like damage. It stays in `bytes` from its first byte and is read again with the next
    // chunk.
    if (!reader.Ok() && moreFollows) {
      bytes.erase(bytes.begin(), bytes.begin() + taken);
      return S_OK;
    }
    if (result != S_OK) return result;
    const std::scoped_lock lock(mutex_);
    // Of records with the same start, the first is kept.
    if (!record.items.empty()) records_.try_emplace(record.start, std::move(record));
  }
}

HRESULT CANCDataFile::ReadRecord(LittleEndianReader& reader, CTimedData& record) {
  record.start = reader.I64();
  record.end = reader.I64();
  reader.Skip(kUnreadHeaderBytes);
  for (;;) {
    const uint32_t total = reader.U32();
    if (!reader.Ok() || total == kEndOfFile) return S_FALSE;
    if (total == kMarker) return S_OK;
    const uint32_t nameBytes = total == 0 ? 0 : reader.U32();
    if (nameBytes == 0) continue;  // A filler.

    const std::span<const uint8_t> name = reader.Bytes(nameBytes);
    const uint32_t word = reader.U32();
    const std::span<const uint8_t> payload = reader.Bytes(word & ~kTextBit);
    // The total leaves out its own four bytes: a name of 4 and a payload of 4 make 16.
    if (payload.empty() || total != name.size() + payload.size() + kSizeWordsBytes) return kErrCannotOpen;
    record.items.try_emplace(ToUtf16Lossy(TextOf(name)),
                             Item{{payload.begin(), payload.end()}, (word & kTextBit) != 0});
  }
}

HRESULT CANCDataFile::AttachToFrame(IUnknown* frame) {
  const ComPtr<IPlatformFrame> target = Query<IPlatformFrame>(frame);
  return target ? AttachToFrame(*target, GetFrameTime(frame).flags & kFrameDiscontinuity) : E_NOINTERFACE;
}

HRESULT CANCDataFile::AttachToFrame(IPlatformFrame& frame, bool rewind) {
  const FrameTimeRecord time = GetFrameTime(&frame);
  std::unique_lock lock(mutex_);
  // In a file sorted by start, a record at or past the stop shows that all earlier ones have
  // arrived.
  progress_.wait(lock, [&] { return !loading_ || records_.lower_bound(time.stop) != records_.end(); });
  const CTimedData* record = TakeDueRecord(time, rewind);
  if (!record) return S_FALSE;
  for (const auto& [name, item] : record->items) AttachItem(frame, name, item.payload, item.isText);
  return S_OK;
}

const CANCDataFile::CTimedData* CANCDataFile::TakeDueRecord(const FrameTimeRecord& frame, bool rewind) {
  if (rewind) {
    // The record of the frame before ends where this one starts; taking it would make all that follow a frame late.
    const auto first = std::ranges::find_if(records_, [&](const auto& entry) {
      // For a frame from 1000 to 1040 ms, a record from 960 to 1000 fails both tests. The second
      // admits a record that starts with the frame but has no length.
      return entry.second.end > frame.start + kRounding || entry.first >= frame.start - kRounding;
    });
    nextStart_ = first == records_.end() ? frame.start : first->first;
  }
  const auto next = records_.lower_bound(nextStart_);
  // For a frame that stops at 1040 ms, a record at 1038 is due, while one at 1039 waits for the
  // next frame.
  if (next == records_.end() || next->first >= frame.stop - kRounding) return nullptr;
  // Keeps this record from being taken twice. Others that start within the same frame are left to
  // later calls.
  nextStart_ = next->first + 1;
  return &next->second;
}

}  // namespace drevo
