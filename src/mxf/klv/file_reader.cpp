#include "mxf/klv/file_reader.h"

#include <algorithm>

#include "core/copy_values.h"
#include "platform/os/memory.h"

namespace drevo::mxf {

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
  const HRESULT result =
      unbuffered_ ? ReadScattered(offset, {&buffer, 1}, count) : file_.ReadAt(runIn_ + offset, buffer, &count);
  if (bytesRead) *bytesRead = count;
  return result;
}

HRESULT CFileReader::ReadScattered(int64_t offset, std::span<const std::span<uint8_t>> buffers, size_t& bytesRead) {
  const int64_t position = runIn_ + offset;
  if (!unbuffered_) return file_.ReadScatteredAt(position, buffers, bytesRead);

  size_t wanted = 0;
  for (const std::span<uint8_t> buffer : buffers) wanted += buffer.size();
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

HRESULT CFileReader::MoveWindow(int64_t position, size_t count) {
  if (WindowFrom(position).size() >= count) return S_OK;
  const size_t lead = position % kPageSize;
  windowStart_ = position - lead;
  windowBytes_ = 0;
  HRESULT result = window_.SetSize((lead + count + kPageSize - 1) / kPageSize * kPageSize);
  if (Succeeded(result)) result = file_.ReadAt(windowStart_, window_.Bytes(), &windowBytes_);
  return result == kErrEndOfFile ? S_OK : result;
}

std::span<const uint8_t> CFileReader::WindowFrom(int64_t position) const {
  const auto lead = static_cast<uint64_t>(position - windowStart_);
  return lead < windowBytes_ ? window_.Bytes().subspan(lead, windowBytes_ - lead) : std::span<const uint8_t>();
}

}  // namespace drevo::mxf
