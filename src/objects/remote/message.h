// The contents of a call or a reply between processes. Both run on one machine, so records travel as they lie in
// memory.
#pragma once

#include <string>
#include <type_traits>

#include "core/byte_reader.h"
#include "platform/ipc/channel.h"

namespace drevo {

template <class T>
concept PlainRecord = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_same_v<T, bool>;

class MessageWriter {
 public:
  template <PlainRecord T>
  void Put(const T& value) {
    Append({reinterpret_cast<const uint8_t*>(&value), sizeof value});
  }
  /// Gives `flag` back, for what follows only when it is set.
  bool PutFlag(bool flag);
  void PutBytes(ByteSpan bytes);
  void PutText(std::u16string_view text);
  /// Not copied: `bytes` must stay until the message has been sent. Where they lie in `block` and are the message's
  /// only bulk, they are not copied into a slot either.
  void PutBulk(ByteSpan bytes, const LendableBlock* block = nullptr);

  bool SendTo(Channel& channel) const;
  /// What SendTo would send.
  ByteSpan Body() const { return body_; }
  std::span<const ByteSpan> Bulk() const { return bulk_; }

 private:
  void Append(ByteSpan bytes);

  std::vector<uint8_t> body_;
  std::vector<ByteSpan> bulk_;
  /// Where the first piece of the bulk lies, if it was said.
  const LendableBlock* firstBlock_ = nullptr;
};

/// Reading past the end gives zeros or nothing and fails the reader for good.
class MessageReader {
 public:
  explicit MessageReader(const Channel::Message& message)
      : body_(message.body),
        bulk_(message.bulk),
        wholeBulk_(message.bulk),
        loan_(message.loan),
        writable_(message.writable) {}

  template <PlainRecord T>
  T Get() {
    T value{};
    body_.CopyTo({reinterpret_cast<uint8_t*>(&value), sizeof value});
    return value;
  }
  bool GetFlag() { return body_.U8() != 0; }
  ByteSpan GetBytes() { return body_.Bytes(body_.U32()); }
  std::u16string GetText();
  ByteSpan GetBulk() { return bulk_.Bytes(body_.U32()); }
  /// What keeps `bulk`, which GetBulk gave, as it is past the message: null unless it is the message's whole bulk,
  /// which the sender lends (see Channel::Message).
  std::shared_ptr<const void> LoanOf(ByteSpan bulk) const {
    const bool whole = !bulk.empty() && bulk.data() == wholeBulk_.data() && bulk.size() == wholeBulk_.size();
    return whole ? loan_ : nullptr;
  }
  /// Whether the receiver may write into a bulk that it keeps.
  bool IsBulkWritable() const { return writable_; }

  /// Fails the reader, because what it gave makes no sense.
  void Reject() { rejected_ = true; }
  bool Ok() const { return !rejected_ && body_.Ok() && bulk_.Ok(); }
  /// Whether all was read, and no more.
  bool IsComplete() const { return Ok() && body_.AtEnd() && bulk_.AtEnd(); }

 private:
  LittleEndianReader body_;
  LittleEndianReader bulk_;
  const ByteSpan wholeBulk_;
  const std::shared_ptr<const void> loan_;
  const bool writable_;
  bool rejected_ = false;
};

}  // namespace drevo
