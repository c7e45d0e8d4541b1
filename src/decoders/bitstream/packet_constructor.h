// Containers store video without start codes and with the header apart. Hardware parsers want an elementary stream.
#pragma once

#include <memory>
#include <string_view>

#include "decoders/bitstream/nal_units.h"
#include "drevo/result.h"
#include "media/ffmpeg/api.h"

namespace drevo {

/// Collects an elementary stream.
class MPacketDataReceiver {
 public:
  virtual ByteSpan GetData() const = 0;
  /// Throws std::bad_alloc.
  virtual void Write(ByteSpan bytes) = 0;
  /// Forgets the bytes and keeps the memory.
  virtual void Reset() = 0;

 protected:
  ~MPacketDataReceiver() = default;
};

class MBlobBitstream final : public MPacketDataReceiver {
 public:
  ByteSpan GetData() const override { return bytes_; }
  void Write(ByteSpan bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void Reset() override { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

/// Rewrites the header and the packets of one stream. This class passes both through.
class MPacketConstructor {
 public:
  virtual ~MPacketConstructor() = default;

  virtual std::string_view GetName() const { return "general"; }
  /// Comes before the first packet. `terminate` adds what shows a parser that the header is complete. E_UNEXPECTED,
  /// with nothing written, for a damaged header.
  virtual HRESULT SetHeader(ByteSpan header, MPacketDataReceiver& receiver, bool terminate);
  /// E_INVALIDARG for an empty packet. E_UNEXPECTED for a damaged one, whose sound beginning has then been written.
  virtual HRESULT Convert(ByteSpan packet, MPacketDataReceiver& receiver);
};

using PacketConstructorPtr = std::unique_ptr<MPacketConstructor>;

/// The constructor for a stream's codec and kind of header. E_FAIL for a codec that has none; E_INVALIDARG when the
/// codec cannot do without a header and the stream has none.
HRESULT CreatePacketConstructorForFormat(const AVCodecParameters& stream, PacketConstructorPtr& constructor);

}  // namespace drevo
