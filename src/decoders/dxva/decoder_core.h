// What our H.264 and MPEG-2 decoders share: the choice of a mode, the surfaces, submission and the way out.
#pragma once

#include <functional>

#include "decoders/bitstream/nal_units.h"
#include "decoders/dxva/output_stage.h"

namespace drevo {

/// All that an adapter is told about one picture.
struct PictureBuffers {
  struct Place {
    uint32_t offset, size;
  };

  template <class Parameters, class Matrix>
  void Reset(const Parameters& newParameters, const Matrix& newMatrix) {
    for (auto* buffer : {&parameters, &matrix, &bitstream, &sliceControl}) buffer->clear();
    Append(parameters, BytesOfRecords(&newParameters));
    Append(matrix, BytesOfRecords(&newMatrix));
  }
  /// Appends a start code and the unit. The last one takes in the zeros that pad the bitstream.
  Place AddSliceData(ByteSpan unit, bool isLast);
  template <class Record>
  void AddSliceControl(const Record& record) {
    Append(sliceControl, BytesOfRecords(&record));
  }

  std::vector<uint8_t> parameters, matrix, bitstream, sliceControl;

 private:
  static void Append(std::vector<uint8_t>& buffer, ByteSpan bytes);
};

/// No threads and no locks: one caller at a time.
class CDXVA2DecoderBase {
 public:
  /// Takes the pictures in display order, during the calls that decode and drain.
  using Sink = std::function<HRESULT(DecodedPicture)>;

  CDXVA2DecoderBase(DxvaDevicePtr device, Sink onPictureReady)
      : device_(std::move(device)), onPictureReady_(std::move(onPictureReady)) {}
  virtual ~CDXVA2DecoderBase() = default;

  /// E_NOTIMPL for another codec; E_FAIL without a device, or when it has no mode for the codec. `frameRate` may be 0.
  virtual HRESULT OpenStream(const AVCodecParameters& stream, AVRational frameRate) = 0;
  /// Pictures before the first one that can stand alone are skipped. A failure ends the call.
  virtual HRESULT DecodePacket(ByteSpan packet, PictureTimes times) = 0;
  /// At the end of the stream: delivers the next picture. S_FALSE when none is left.
  HRESULT Drain();
  /// Drops all pictures, and keeps the stream's headers.
  void Flush();

 protected:
  /// What a decoder is made for.
  struct Geometry {
    ImageSize codedSize;
    ImageRect crop;
    bool interlaced = false;
    bool operator==(const Geometry&) const = default;
  };
  struct Sequence {
    Geometry geometry;
    std::span<const GUID> modes;  ///< Those that can decode it.
    AVRational frameRate;         ///< That its headers state, or 0.
    uint32_t extendedFormat = 0;
    size_t references = 0;
    size_t reorderDepth = 0;  ///< So many pictures wait in the queue.
  };

  /// Keeps the stream's rate, and checks for a device with one of these modes.
  HRESULT AttachStream(const AVCodecParameters& stream, AVRational frameRate, std::span<const GUID> modes);
  /// Makes a decoder unless the present one fits and is alive. Before that, waiting pictures leave, and `Flush` runs.
  HRESULT EnsureDecoder(const Sequence& sequence);
  SliceFormat GetSliceFormat() const { return sliceFormat_; }

  /// A surface that nothing needs any more; pictures leave early to free one. E_UNEXPECTED when that does not help.
  HRESULT TakeSurface(int& surface);
  HRESULT Submit(int surface, const PictureBuffers& buffers);

  /// The frame being decoded. It stays open between its two fields.
  std::optional<OutputQueueEntry> openFrame_;
  /// Queues the open frame, if there is one with a surface, and delivers what is due.
  HRESULT CloseFrame();

  virtual bool IsReference(int surface) const = 0;
  virtual void ClearReferences() = 0;

 private:
  HRESULT CreateDecoder(const Sequence& sequence);
  HRESULT DeliverFirst();

  const DxvaDevicePtr device_;
  const Sink onPictureReady_;
  AVRational streamRate_ = {};

  Geometry geometry_;
  size_t reorderDepth_ = 0;
  SliceFormat sliceFormat_ = SliceFormat::kNone;
  std::vector<DxvaSurfacePtr> surfaces_;
  std::unique_ptr<DxvaDecoder> decoder_;
  OutputQueue queue_;
  OutputStage output_;
};

}  // namespace drevo
