#include "mxf/klv/file_reader.h"

#include <algorithm>

#include "core/copy_values.h"
#include "platform/os/memory.h"

namespace drevo::mxf {
namespace {

/// What a read ahead takes: a page, which holds the headers of the small items between two values (fill, a system
/// item, the key of a picture), and costs less to copy than the reads that it saves.
constexpr size_t kReadAheadSize = 4 << 10;
/// Reads of keys and KLV headers; a longer one is of a value, which a walk reads once.
constexpr size_t kLongestReadAhead = 64;

}  // namespace

HRESULT CFileReader::Open(std::u16string_view path, uint32_t flags) {
  unbuffered_ = flags == kOpenUnbuffered;
  const File::Mode mode = unbuffered_               ? File::Mode::kReadUnbuffered
                          : flags & kOpenSequential ? File::Mode::kReadSequential
                                                    : File::Mode::kRead;
  if (const HRESULT result = file_.Open(path, mode); Failed(result)) return result;
  fileSize_ = file_.Size().value_or(0);
  runIn_ = 0;
  windowBytes_ = 0;
  return IsBeingWritten(path) == Writing::kYes ? kErrSharingViolation : S_OK;
}

HRESULT CFileReader::Read(int64_t offset, std::span<uint8_t> buffer, size_t* bytesRead) {
  size_t count = 0;
  const HRESULT result = ReadsThroughWindow(buffer.size()) ? ReadScattered(offset, {&buffer, 1}, count)
                                                           : file_.ReadAt(runIn_ + offset, buffer, &count);
  if (bytesRead) *bytesRead = count;
  return result;
}

HRESULT CFileReader::ReadScattered(int64_t offset, std::span<const std::span<uint8_t>> buffers, size_t& bytesRead) {
  const int64_t position = runIn_ + offset;
  size_t wanted = 0;
  for (const std::span<uint8_t> buffer : buffers) wanted += buffer.size();
  if (!ReadsThroughWindow(wanted)) return file_.ReadScatteredAt(position, buffers, bytesRead);

  bytesRead = 0;
  if (const HRESULT result = MoveWindow(position, wanted); Failed(result)) return result;

  const std::span<const uint8_t> bytes = WindowFrom(position);
  for (const std::span<uint8_t> buffer : buffers) {
    const size_t count = std::min(buffer.size(), bytes.size() - bytesRead);
    CopyValues(bytes.subspan(bytesRead, count), buffer.begin());
    bytesRead += count;
  }
  return bytesRead == wanted ? S_OK : kErrEndOfFile;
}

HRESULT CFileReader::ReadUpTo(int64_t offset, int64_t count, std::vector<uint8_t>& bytes) {
  bytes.resize(std::clamp<int64_t>(Size() - offset, 0, count));
  size_t bytesRead = 0;
  const HRESULT result = Read(offset, bytes, &bytesRead);
  bytes.resize(bytesRead);
  return result == kErrEndOfFile ? S_OK : result;
}

bool CFileReader::ReadsThroughWindow(size_t count) const {
  return unbuffered_ || (readsAhead_ && count <= kLongestReadAhead);
}

HRESULT CFileReader::MoveWindow(int64_t position, size_t count) {
  if (WindowFrom(position).size() >= count) return S_OK;
  // Past the system's cache a read starts and ends at pages; through it, where it is asked.
  const size_t lead = unbuffered_ ? position % kPageSize : 0;
  const size_t unit = unbuffered_ ? kPageSize : 1;
  windowStart_ = position - lead;
  windowBytes_ = 0;
  if (readsAhead_) count = std::max(count, kReadAheadSize - lead);
  HRESULT result = window_.SetSize((lead + count + unit - 1) / unit * unit);
  if (Succeeded(result)) result = file_.ReadAt(windowStart_, window_.Bytes(), &windowBytes_);
  return result == kErrEndOfFile ? S_OK : result;
}

std::span<const uint8_t> CFileReader::WindowFrom(int64_t position) const {
  const auto lead = static_cast<uint64_t>(position - windowStart_);
  return lead < windowBytes_ ? window_.Bytes().subspan(lead, windowBytes_ - lead) : std::span<const uint8_t>();
}

}  // namespace drevo::mxf
