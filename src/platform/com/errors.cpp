/*
 * Reduces errno values and C++ exceptions to HRESULTs, so that callers beyond the module's edge
 * meet one kind of error. The two paths share a table: a system_error yields its code, which then
 * goes through the errno switch.
 */
#include "platform/com/errors.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace drevo {

HRESULT ResultFromErrno(int error) {
  switch (error) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return E_ACCESSDENIED;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return E_OUTOFMEMORY;
    case EROFS: return kErrWriteProtected;
    case ENOSYS:
    case EOPNOTSUPP: return kErrNotSupported;
    case EINVAL: return E_INVALIDARG;
    case EPIPE:
    case ECONNRESET: return kErrBrokenPipe;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case EAGAIN:
    case EBUSY: return kErrBusy;
    case EEXIST: return kErrAlreadyExists;
    case ENAMETOOLONG: return kErrNameTooLong;
    case EIO: return kErrDevice;
    case ETIMEDOUT: return kErrTimeout;
    default: return E_FAIL;
  }
}

HRESULT ResultFromCurrentException() noexcept {
  try {
    // Rethrows the exception being handled to sort it by type, so this must run inside a catch
    // block; with no exception under way, the language terminates the process.
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  } catch (const std::system_error& error) {
    return ResultFromErrno(error.code().value());
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace drevo
