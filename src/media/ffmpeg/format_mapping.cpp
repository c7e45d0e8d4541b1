/*
 * Picks the layout in which pictures and samples are delivered, and maps a layout back to a pixel
 * format. A picture format is looked up first among those with a direct fourcc; a 0 from there
 * sends it on to the choice of a conversion target, which depends on what the scaler can read. The
 * functions are lookups without shared state.
 */
#include "media/ffmpeg/format_mapping.h"

#include <algorithm>

#include "drevo/records.h"

namespace drevo {
namespace {

constexpr int kPixelFormatV210 = kFourccV210;

/// 0 for a format that needs a conversion.
uint32_t DirectFourcc(int pixelFormat) {
  // Consulted only by the default case, so a format that also had a case of its own would follow
  // that case.
  constexpr AVPixelFormat kWithAlpha[] = {
      AV_PIX_FMT_ARGB,         AV_PIX_FMT_RGBA,         AV_PIX_FMT_BGRA,         AV_PIX_FMT_YUVA420P,
      AV_PIX_FMT_YUVA422P,     AV_PIX_FMT_YUVA444P,     AV_PIX_FMT_YUVA444P10BE, AV_PIX_FMT_YUVA444P10LE,
      AV_PIX_FMT_YUVA444P12BE, AV_PIX_FMT_YUVA444P12LE, AV_PIX_FMT_YUVA420P16BE, AV_PIX_FMT_YUVA420P16LE,
      AV_PIX_FMT_YUVA422P16BE, AV_PIX_FMT_YUVA422P16LE, AV_PIX_FMT_YUVA444P16BE, AV_PIX_FMT_YUVA444P16LE,
  };
  switch (pixelFormat) {
    case AV_PIX_FMT_NONE:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_UYVY422: return kFourccUYVY;
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_YUV422P: return kFourccYUY2;
    case AV_PIX_FMT_YUV420P10BE:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_YUV422P10BE:
    case AV_PIX_FMT_YUV422P10LE: return kFourccHDYC;
    case AV_PIX_FMT_BGR24: return kFourccRGB24;
    case AV_PIX_FMT_BGR0: return kFourccRGB32;
    case kPixelFormatV210: return kFourccV210;
    default: return std::ranges::count(kWithAlpha, pixelFormat) ? kFourccARGB32 : 0;
  }
}

uint32_t ConvertedFourcc(int pixelFormat) {
  // UYVY shares one chroma pair between two pixels, so these go to RGB32 instead;
  // AV_PIX_FMT_YUV420P, not listed, gets UYVY.
  constexpr AVPixelFormat kFullColour[] = {
      AV_PIX_FMT_RGB24,    AV_PIX_FMT_RGB48BE,  AV_PIX_FMT_RGB48LE,     AV_PIX_FMT_RGB565BE,    AV_PIX_FMT_RGB565LE,
      AV_PIX_FMT_RGB555BE, AV_PIX_FMT_RGB555LE, AV_PIX_FMT_YUV444P16BE, AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_RGB444BE,
      AV_PIX_FMT_RGB444LE, AV_PIX_FMT_BGR444BE, AV_PIX_FMT_BGR444LE,    AV_PIX_FMT_GBRP,        AV_PIX_FMT_GBRP9BE,
      AV_PIX_FMT_GBRP9LE,  AV_PIX_FMT_GBRP10BE, AV_PIX_FMT_GBRP10LE,    AV_PIX_FMT_GBRP12BE,    AV_PIX_FMT_GBRP12LE,
      AV_PIX_FMT_GBRP14BE, AV_PIX_FMT_GBRP14LE, AV_PIX_FMT_GBRP16BE,    AV_PIX_FMT_GBRP16LE,
  };
  // Checked before the cast, since the int need not be a value of the enum.
  const bool known = pixelFormat >= 0 && pixelFormat < AV_PIX_FMT_NB;
  if (!known || !sws_isSupportedInput(static_cast<AVPixelFormat>(pixelFormat))) return 0;
  return std::ranges::count(kFullColour, pixelFormat) ? kFourccRGB32 : kFourccUYVY;
}

int BitsOf(int sampleFormat) {
  switch (sampleFormat) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return 16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: return 32;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: return kFloatSamples;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return 64;
    default: return 0;
  }
}

}  // namespace

int SampleFormatBits(int sampleFormat, bool* planar) {
  const int bits = BitsOf(sampleFormat);
  // AV_SAMPLE_FMT_U8P has no case in `BitsOf`, so it gives 0 bits and is told as not planar.
  if (planar) *planar = bits != 0 && av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleFormat));
  return bits;
}

uint32_t PixelFormatToFourcc(int pixelFormat, bool* needsConversion) {
  const uint32_t direct = DirectFourcc(pixelFormat);
  // Also true where no conversion exists, so the returned 0 has to be checked as well.
  if (needsConversion) *needsConversion = direct == 0;
  return direct ? direct : ConvertedFourcc(pixelFormat);
}

// Not an inverse of `PixelFormatToFourcc`: AV_PIX_FMT_YUV420P10LE gives HDYC, which comes back as
// AV_PIX_FMT_UYVY422.
int FourccToPixelFormat(uint32_t fourcc) {
  switch (fourcc) {
    case kFourccRGB24: return AV_PIX_FMT_BGR24;
    case kFourccRGB32: return AV_PIX_FMT_BGR0;
    case kFourccARGB32: return AV_PIX_FMT_BGRA;
    case kFourccI420:
    case kFourccYV12: return AV_PIX_FMT_YUV420P;
    case kFourccNV12: return AV_PIX_FMT_NV12;
    case kFourccYUY2: return AV_PIX_FMT_YUYV422;
    case kFourccHDYC:
    case kFourccUYVY: return AV_PIX_FMT_UYVY422;
    case kFourccV210: return kPixelFormatV210;
    default: return AV_PIX_FMT_NONE;
  }
}

}  // namespace drevo
