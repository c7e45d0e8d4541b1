/*
 * Declares the DASH options in an options tree and reads them into a `DashOptions`.
 * `ReadDashOptions` declares first, then fills in the defaults, then reads, so options left unset
 * come back with their defaults.
 */
#include "dash/dash_options.h"

#include "platform/text/number.h"
#include "props/props.h"
#include "props/schema.h"

namespace drevo::dash {
namespace {

constexpr std::u16string_view kQuality = u"dash.video_quality";
constexpr std::u16string_view kForceFfmpeg = u"dash.force_ffmpeg_splitting";
constexpr std::u16string_view kPeriodIndex = u"dash.period_index";

constexpr std::u16string_view kDefaultQuality = u"high";
// The place of a name is cast to `Quality`, so the order here must be that of the enumeration.
constexpr std::u16string_view kQualityNames[] = {u"auto", u"low", u"medium", kDefaultQuality};
constexpr std::u16string_view kQualityHelps[] = {u"Auto setting based on speed of your network connection",
                                                 u"Low quality", u"Medium quality", u"High quality"};

void SetDefaults(const XMLNodePtr& options) {
  // Without overwriting, values already set by the caller stand.
  Set(options, kQuality, kDefaultQuality, {.overwrite = false});
  Set(options, kForceFfmpeg, false, {.overwrite = false});
  Set(options, kPeriodIndex, 0, {.overwrite = false});
}

/// A text without a number, such as "all", gives 0.
std::optional<uint8_t> ParseLeadingInteger(std::u16string_view text) {
  const int32_t number = ScanInt32(text, kAutoBase).value;
  // Empty or negative means that no text is played: "2" gives 2, "-1" gives nothing.
  return text.empty() || number < 0 ? std::nullopt : std::optional(static_cast<uint8_t>(number));
}

}  // namespace

void DeclareDashOptions(const XMLNodePtr& options) {
  SetTextByPath(DeclareOptionValues(options, kQuality, kQualityNames, kQualityHelps, true), u"", u"Quality of video");
  DeclareOptionType(options, kForceFfmpeg, u"bool",
                    u"Always use FFmpeg splitter (seeking will be very slow in this mode)");
  DeclareOptionType(options, kPeriodIndex, u"uint", u"Index of DASH period to be played");
}

DashOptions ReadDashOptions(const XMLNodePtr& options) {
  // Without a tree the initializers of `DashOptions` are the defaults, so they should agree with
  // `SetDefaults`.
  if (!options) return {};
  DeclareDashOptions(options);
  SetDefaults(options);
  // Where no listed name is found the result is 0, the place of "auto", not the default "high".
  return {.quality = static_cast<Quality>(GetAttrEnum(options, kQuality, kQualityNames).value_or(0)),
          .forceFfmpeg = Get(options, kForceFfmpeg, false),
          .periodIndex = Get<uint32_t>(options, kPeriodIndex),
          .textOccurrence = ParseLeadingInteger(Get(options, u"subtitle_track", u""))};
}

}  // namespace drevo::dash
