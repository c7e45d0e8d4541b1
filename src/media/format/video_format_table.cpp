#include "media/format/video_format_table.h"

namespace drevo {
namespace {

#define ROW(id, shortName, ...) \
  VideoFormatRow { id, u##shortName, u"" #id, __VA_ARGS__ }
constexpr VideoFormatRow kRows[] = {
    ROW(eMVF_Custom, "Custom", 0, 1, kScanUnknown, {0, 0}, {0, 0}, kClassNone, 0),
    ROW(eMVF_NTSC, "NTSC", 30000, 1001, kScanBottomFirst, {720, 486}, {4, 3}, kClassSd, 39),
    ROW(eMVF_NTSC_2398p, "NTSC-23p", 24000, 1001, kScanProgressive, {720, 486}, {4, 3}, kClassSd, 39),
    ROW(eMVF_NTSC_16x9, "NTSC-16x9", 30000, 1001, kScanBottomFirst, {720, 486}, {16, 9}, kClassSd, 39),
    ROW(eMVF_PAL, "PAL", 25, 1, kScanTopFirst, {720, 576}, {4, 3}, kClassSd, 49),
    ROW(eMVF_PAL_16x9, "PAL-16x9", 25, 1, kScanTopFirst, {720, 576}, {16, 9}, kClassSd, 49),
    ROW(eMVF_HD720_50p, "HD720-50p", 50, 1, kScanProgressive, {1280, 720}, {16, 9}, kClassHd, 30),
    ROW(eMVF_HD720_5994p, "HD720-59p", 60000, 1001, kScanProgressive, {1280, 720}, {16, 9}, kClassHd, 30),
    ROW(eMVF_HD720_60p, "HD720-60p", 60, 1, kScanProgressive, {1280, 720}, {16, 9}, kClassHd, 30),
    ROW(eMVF_HD1080_2398p, "HD1080-23p", 24000, 1001, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_24p, "HD1080-24p", 24, 1, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_25p, "HD1080-25p", 25, 1, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_2997p, "HD1080-29p", 30000, 1001, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_30p, "HD1080-30p", 30, 1, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_50i, "HD1080-50i", 25, 1, kScanTopFirst, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_5994i, "HD1080-59i", 30000, 1001, kScanTopFirst, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_60i, "HD1080-60i", 30, 1, kScanTopFirst, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_50p, "HD1080-50p", 50, 1, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_5994p, "HD1080-59p", 60000, 1001, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_HD1080_60p, "HD1080-60p", 60, 1, kScanProgressive, {1920, 1080}, {16, 9}, kClassHd, 45),
    ROW(eMVF_2K_DCI_2398p, "2K-DCI-23p", 24000, 1001, kScanProgressive, {2048, 1080}, {256, 135}, kClass2K, 0),
    ROW(eMVF_2K_DCI_24p, "2K-DCI-24p", 24, 1, kScanProgressive, {2048, 1080}, {256, 135}, kClass2K, 0),
    ROW(eMVF_2K_DCI_25p, "2K-DCI-25p", 25, 1, kScanProgressive, {2048, 1080}, {256, 135}, kClass2K, 0),
    ROW(eMVF_2K_DCI_50p, "2K-DCI-50p", 50, 1, kScanProgressive, {2048, 1080}, {256, 135}, kClass2K, 0),
    ROW(eMVF_2K_DCI_5994p, "2K-DCI-59p", 60000, 1001, kScanProgressive, {2048, 1080}, {256, 135}, kClass2K, 0),
    ROW(eMVF_2K_DCI_60p, "2K-DCI-60p", 60, 1, kScanProgressive, {2048, 1080}, {256, 135}, kClass2K, 0),
    ROW(eMVF_2K_2398p, "2K-23p", 24000, 1001, kScanProgressive, {2048, 1556}, {239, 100}, kClass2K, 0),
    ROW(eMVF_2K_24p, "2K-24p", 24, 1, kScanProgressive, {2048, 1556}, {239, 100}, kClass2K, 0),
    ROW(eMVF_2K_25p, "2K-25p", 25, 1, kScanProgressive, {2048, 1556}, {239, 100}, kClass2K, 0),
    ROW(eMVF_4K_UHD_50i, "4K-UHD-50i", 25, 1, kScanTopFirst, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_UHD_5994i, "4K-UHD-59i", 30000, 1001, kScanTopFirst, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_UHD_60i, "4K-UHD-60i", 30, 1, kScanTopFirst, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_UHD_2398p, "4K-UHD-23p", 24000, 1001, kScanProgressive, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_UHD_24p, "4K-UHD-24p", 24, 1, kScanProgressive, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_UHD_25p, "4K-UHD-25p", 25, 1, kScanProgressive, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_UHD_2997p, "4K-UHD-29p", 30000, 1001, kScanProgressive, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_UHD_30p, "4K-UHD-30p", 30, 1, kScanProgressive, {3840, 2160}, {16, 9}, kClass4K, 0),
    ROW(eMVF_4K_DCI_2398p, "4K-DCI-23p", 24000, 1001, kScanProgressive, {4096, 2160}, {256, 135}, kClass4K, 0),
    ROW(eMVF_4K_DCI_24p, "4K-DCI-24p", 24, 1, kScanProgressive, {4096, 2160}, {256, 135}, kClass4K, 0),
    ROW(eMVF_4K_DCI_25p, "4K-DCI-25p", 25, 1, kScanProgressive, {4096, 2160}, {256, 135}, kClass4K, 0),
    ROW(eMVF_4K_UHD_50p, "4K-UHD-50p", 50, 1, kScanProgressive, {3840, 2160}, {16, 9}, kClass4KHighRate, 0),
    ROW(eMVF_4K_UHD_5994p, "4K-UHD-59p", 60000, 1001, kScanProgressive, {3840, 2160}, {16, 9}, kClass4KHighRate, 0),
    ROW(eMVF_4K_UHD_60p, "4K-UHD-60p", 60, 1, kScanProgressive, {3840, 2160}, {16, 9}, kClass4KHighRate, 0),
    ROW(eMVF_4K_DCI_50p, "4K-DCI-50p", 50, 1, kScanProgressive, {4096, 2160}, {256, 135}, kClass4KHighRate, 0),
    ROW(eMVF_4K_DCI_5994p, "4K-DCI-59p", 60000, 1001, kScanProgressive, {4096, 2160}, {256, 135}, kClass4KHighRate, 0),
    ROW(eMVF_4K_DCI_60p, "4K-DCI-60p", 60, 1, kScanProgressive, {4096, 2160}, {256, 135}, kClass4KHighRate, 0),
    ROW(eMVF_Disabled, "Disabled", 0, 1, kScanUnknown, {0, 0}, {0, 0}, kClassNone, 0),
};
#undef ROW

static_assert([] {
  for (size_t id = 0; id < std::size(kRows); ++id) {
    if (static_cast<size_t>(kRows[id].id) != id) return false;
  }
  return std::size(kRows) == eMVF_Disabled + 1;
}());

const VideoFormatRow& RowOf(int32_t formatValue) {
  const VideoFormatRow* row = GetVideoFormatRow(formatValue & kFormatIdMask);
  return row ? *row : kRows[eMVF_Custom];
}

}  // namespace

std::span<const VideoFormatRow> VideoFormatTable() { return kRows; }

const VideoFormatRow* GetVideoFormatRow(int32_t id) { return id >= 0 && id <= eMVF_Disabled ? &kRows[id] : nullptr; }

int32_t FindVideoFormat(std::u16string_view name, int32_t fallback) {
  for (const VideoFormatRow& row : kRows) {
    if (name == row.shortName || name == row.enumName) return row.id;
  }
  return fallback;
}

double GetVideoFormatRate(int32_t formatValue) {
  const VideoFormatRow& row = RowOf(formatValue);
  return static_cast<double>(row.rateNum) / row.rateDen;
}

ImageSize GetVideoFormatSize(int32_t formatValue) {
  ImageSize size = RowOf(formatValue).size;
  if (formatValue & kLayoutFullSize) {
    if (formatValue & kLayoutSideBySide) size.width *= 2;
    if (formatValue & kLayoutTopAndBottom) size.height *= 2;
  }
  return size;
}

int32_t GetVideoFormatScan(int32_t formatValue) { return RowOf(formatValue).scan; }
Aspect GetVideoFormatAspect(int32_t formatValue) { return RowOf(formatValue).aspect; }
VideoFormatClass GetVideoFormatClass(int32_t formatValue) { return RowOf(formatValue).formatClass; }
int32_t GetVideoFormatBlanking(int32_t formatValue) { return RowOf(formatValue).blanking; }

}  // namespace drevo
