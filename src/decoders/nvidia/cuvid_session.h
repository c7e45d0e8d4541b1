// One stream on an NVIDIA adapter: an elementary stream goes in, NV12 pictures in system memory come out.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "decoders/nvidia/cuda_driver.h"
#include "drevo/result.h"
#include "media/ffmpeg/owners.h"

namespace drevo {

/// The driver's parser calls back on the thread that feeds it. Each picture is copied out as soon as it is due for
/// display, so the parser always finds its surface free again. One thread at a time.
class CuvidSession {
 public:
  /// Takes the pictures in display order, with their scan and with `pts` as it was fed.
  using Sink = std::function<void(AVFramePtr)>;

  explicit CuvidSession(Sink sink) : sink_(std::move(sink)) {}
  ~CuvidSession();

  /// `expected` holds until the stream tells its own format. E_FAIL without a driver, a device or a decoder for it.
  HRESULT Open(const CUVIDEOFORMAT& expected);
  /// E_FAIL when a picture was lost; `kErrUnsupportedFormat` for a sequence that is not 8-bit 4:2:0.
  HRESULT Parse(CUVIDSOURCEDATAPACKET packet);
  /// Ends the stream and drops the pictures that the parser still holds.
  void Discard();

 private:
  bool CreateContext();
  bool CreateDecoder(const CUVIDEOFORMAT& format);
  bool CreateParser(const CUVIDEOFORMAT& format);

  /// The parser's callback for a member: 1, or `surfaces_` for a sequence, on success and 0 on failure.
  template <class Argument, HRESULT (CuvidSession::*kHandler)(Argument&)>
  static int Callback(void* session, Argument* argument);
  HRESULT OnSequence(CUVIDEOFORMAT& format);
  HRESULT OnDecode(CUVIDPICPARAMS& picture);
  HRESULT OnDisplay(CUVIDPARSERDISPINFO& picture);

  const Sink sink_;
  std::unique_ptr<const CudaDriver> driver_;
  CudaOwner<CUcontext> context_{nullptr, nullptr};
  CudaOwner<CUvideoctxlock> lock_{nullptr, nullptr};
  CudaOwner<CUstream> stream_{nullptr, nullptr};
  CudaOwner<CUvideodecoder> decoder_{nullptr, nullptr};
  CudaOwner<CUvideoparser> parser_{nullptr, nullptr};

  CUVIDEOFORMAT format_ = {};  ///< That the decoder was made for.
  int surfaces_ = 0;
  std::vector<uint8_t> hostCopy_;
  HRESULT failure_ = S_OK;  ///< Of a callback during this call of the parser.
  bool discarding_ = false;
};

/// How many surfaces a decoder gets: 10 to 20, about 16 million pixels in all, but as many as the sequence needs.
int CountDecodeSurfaces(const CUVIDEOFORMAT& format);

}  // namespace drevo
