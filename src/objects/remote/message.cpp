/*
 * Packs values into a body and keeps bulk pieces by reference beside it until SendTo hands both to
 * the channel.
 */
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

void MessageWriter::PutBulk(ByteSpan bytes, const LendableBlock* block) {
  // The size travels in the body, which lets GetBulk find where each piece ends.
  Put(static_cast<uint32_t>(bytes.size()));
  if (bulk_.empty()) firstBlock_ = block;
  bulk_.push_back(bytes);
}

bool MessageWriter::SendTo(Channel& channel) const {
  // With two pieces the block is ignored, as it speaks only for the first.
  if (bulk_.size() == 1 && firstBlock_) return channel.Send(body_, bulk_[0], *firstBlock_);
  return channel.Send(body_, bulk_);
}

void MessageWriter::Append(ByteSpan bytes) { body_.insert(body_.end(), bytes.begin(), bytes.end()); }

std::u16string MessageReader::GetText() {
  const ByteSpan bytes = GetBytes();
  // An odd last byte is dropped: five bytes give two characters.
  std::u16string text(bytes.size() / sizeof(char16_t), 0);
  CopyValues(bytes.first(text.size() * sizeof(char16_t)), reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

}  // namespace drevo
