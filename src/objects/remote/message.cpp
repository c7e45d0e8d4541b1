#include "objects/remote/message.h"

#include "core/copy_values.h"

namespace drevo {

bool MessageWriter::PutFlag(bool flag) {
  Put<uint8_t>(flag);
  return flag;
}

void MessageWriter::PutBytes(ByteSpan bytes) {
  Put(static_cast<uint32_t>(bytes.size()));
  Append(bytes);
}

void MessageWriter::PutText(std::u16string_view text) {
  PutBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(char16_t)});
}

void MessageWriter::PutBulk(ByteSpan bytes) {
  Put(static_cast<uint32_t>(bytes.size()));
  bulk_.push_back(bytes);
}

void MessageWriter::Append(ByteSpan bytes) { body_.insert(body_.end(), bytes.begin(), bytes.end()); }

std::u16string MessageReader::GetText() {
  const ByteSpan bytes = GetBytes();
  std::u16string text(bytes.size() / sizeof(char16_t), 0);
  CopyValues(bytes.first(text.size() * sizeof(char16_t)), reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

}  // namespace drevo
