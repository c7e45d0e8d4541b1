// Reaching the module: loading it, creating its object, and making sense of what it answers.
#pragma once

#include <filesystem>
#include <string>

#include "drevo/com_ptr.h"
#include "drevo/file.h"

namespace host {

/// A file object from the module in "../lib" of this program. Throws std::runtime_error.
drevo::ComPtr<drevo::IDrevo> CreateFileObject();

/// Throws std::runtime_error for a failure, with `action` and the reason in words.
void Check(drevo::HRESULT result, const std::string& action);

// The module speaks UTF-16.
inline std::u16string ToUtf16(const std::string& text) { return std::filesystem::path(text).u16string(); }
inline std::string ToUtf8(std::u16string_view text) { return std::filesystem::path(text).string(); }

}  // namespace host
