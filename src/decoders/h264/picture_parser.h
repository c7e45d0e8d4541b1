// Turns NAL units into coded pictures, and keeps the parameter sets that pass by.
#pragma once

#include <functional>

#include "decoders/bitstream/nal_units.h"
#include "decoders/h264/slice_header.h"
#include "drevo/result.h"

namespace drevo::h264 {

struct Slice {
  SliceHeaderRecord header;
  ByteSpan unit;  ///< As stored, from its header byte on.
};

/// A frame or a field. It refers to the parser's sets and the caller's bytes.
struct CodedPicture {
  /// What all its slices agree on.
  const SliceHeaderRecord& Header() const { return slices.front().header; }

  const SpsRecord& sps;
  const PpsRecord& pps;
  std::span<const Slice> slices;
};

class H264ParserState {
 public:
  using PictureHandler = std::function<HRESULT(const CodedPicture&)>;

  /// The last picture ends with the last unit. Units that are damaged, lack their sets or do not matter are skipped.
  /// Stops with the failure of `onPicture`, or with E_UNEXPECTED at a unit whose header is no NAL header.
  HRESULT Parse(std::span<const ByteSpan> units, const PictureHandler& onPicture);

  /// The one that the latest picture parameter set names; null when either has not come.
  const SpsRecord* ActiveSps() const;

 private:
  void StoreSps(ByteSpan payload);
  void StorePps(ByteSpan payload);
  HRESULT EndPicture(std::vector<Slice>& slices, const PictureHandler& onPicture) const;

  ParameterSets sets_;
  std::optional<uint32_t> activeSps_;
};

}  // namespace drevo::h264
