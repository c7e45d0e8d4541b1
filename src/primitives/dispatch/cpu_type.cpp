/*
 * Reads the processor's features once, then tries two classifications in turn: by exact Intel
 * model, and by best instruction set for whatever the first leaves open. Both are pure functions
 * of the CpuInfo and the AVX answer.
 */
#include "primitives/dispatch/cpu_type.h"

#include <optional>

namespace drevo {
namespace {

using enum CpuTypeCode;

std::optional<CpuTypeCode> ClassifyIntelModel(const CpuInfo& info, bool avx) {
  if (info.family == 15 && info.extendedFamily == 0) return kSse3;
  if (info.family != 6) return std::nullopt;

  // The extended field supplies the high digit: extended model 1 and model 7 give 23.
  const uint32_t model = info.extendedModel * 16 + info.model;
  if (model == 15 && info.ssse3) return info.coresPerPackage <= 2 ? kIntelModel15 : kIntelModel15ManyCores;
  if (model == 23 && info.sse41) return kIntelModel23;
  // With usable AVX this number is left to ClassifyFeatures, which answers kAvx.
  if (model == 26 && info.sse42 && !avx) return kIntelModel26;
  if (model == 28 && info.ssse3 && info.movbe) return kIntelModel28;
  return std::nullopt;
}

CpuTypeCode ClassifyFeatures(const CpuInfo& info, bool avx) {
  // Tested from the best set down, because a processor usually reports the older sets too and the
  // first match wins.
  if (avx) return kAvx;
  if (info.sse42) return kSse42;
  if (info.sse41) return kSse41;
  if (info.ssse3) return kSsse3;
  if (info.sse3) return kSse3;
  if (info.sse2) return kSse2;
  if (info.sse) return kSse;
  return info.longMode ? kLongMode : kUnknown;
}

}  // namespace

CpuTypeCode DetectCpuType(const Cpu& cpu) {
  const CpuInfo info = ReadCpuInfo(cpu);
  const bool avx = OsSupportsAvx(cpu);
  const std::optional<CpuTypeCode> model = IsGenuineIntel(cpu) ? ClassifyIntelModel(info, avx) : std::nullopt;
  return model.value_or(ClassifyFeatures(info, avx));
}

}  // namespace drevo
