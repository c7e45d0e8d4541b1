/*
 * Recognises AVC-Intra and fills in its picture size, aspect and decoder data. Streams that use
 * prediction are turned away first. The parameter sets then come from the start of the first
 * element or, if it does not begin with them, from a table row chosen by the descriptor's picture
 * coding label. Both ways end in UseParameterSets. S_FALSE means that the descriptor lacks a
 * property needed here.
 */
#include "mxf/essence/describe.h"
#include "mxf/essence/h264_parameters.h"
#include "mxf/essence/start_codes.h"

namespace drevo::mxf {
namespace {

enum NalType { kNalSlice = 1, kNalSps = 7, kNalPps = 8, kNalDelimiter = 9 };

constexpr ULPattern kAvcIntraCoding = "06.0e.2b.34.04.01.01.xx.04.01.02.02.01.32";

/// The parameter sets that a class of AVC-Intra implies, and that its writers may therefore leave out.
struct AvcIntraFormat {
  uint16_t coding;  ///< The end of the picture coding label.
  // Hexadecimal text without a start code, which UseParameterSets puts in front.
  std::string_view sps;
  std::string_view pps;
};

constexpr AvcIntraFormat kAVCIntraFormats[] = {
    // Class 50, 1080i at 25
    {0x2102,
     "676e1028a6d42032330c7118886210191986388c44302102564e6e61873e734d980c03069c0b73e6c0b518630d39e05b"
     "02d4c6191a798c323424f0168113f7ff8001800271808080a000000300200000065080",
     "68ee311211"},
    // Class 50, 720p at 50
    {0x2109,
     "676e1020a6d42032330c7118886210191986388c44302102564e6f37cdf9bf816bf37cde6e6cd33c0f016effc000c001"
     "38c040405000000300100000064840",
     "68ee311211"},
    // Class 100, 1080i at 29.97
    {0x3101,
     "677a1029b6d420223319c6632321011198ce33191821033a46656a6524ade91232141a2634ada441822301502b1a2469"
     "4830402e111208c68c0441284c34f01e0113f2e03c6020202800001f480007530420",
     "68ce3348d0"},
    // Class 100, 1080i at 25
    {0x3102,
     "677a1029b6d420223319c6632321011198ce33191821033a46656a6524ade91232141a2634ada441822301502b1a2469"
     "4830402e111208c68c0441284c34f01e0113f2e03c602020280000030008000003019420",
     "68ce3348d0"},
    // Class 100, 1080p at 25
    {0x3104,
     "677a1029b6d420223319c6632321011198ce331918210256b93d7d7e4fe33f11f19e08b88c5443c0780227e2701e3010"
     "1014000003000400000300ca10",
     "68ce3348d0"},
    // Class 100, 720p at 50
    {0x3109,
     "677a1029b6d4202a331dc762a1084054663b8ec542021025642c89e885e4214b90830695d106469720c8d7430811c21e"
     "4c910f014016ec078c0404050000030001000003006484",
     "68ce311211"},
};

/// Of the unit whose start code `bytes` begin with.
int NalTypeOf(ByteView bytes) { return bytes[kStartCodePrefixSize] & 0x1F; }

// `bytes` must begin with a start code. Zeros at the end are padding or belong to a longer start
// code that follows, as no NAL unit ends in a zero byte: 00 00 01 68 EE 00 before the next 00 00
// 01 gives 68 EE.
ByteView NalUnitOf(ByteView bytes) {
  ByteView unit = bytes.first(bytes.size() - NextStartCode(bytes).size()).subspan(kStartCodePrefixSize);
  while (!unit.empty() && unit.back() == 0) unit = unit.first(unit.size() - 1);
  return unit;
}

// Needs an even number of digits, since it reads them in pairs.
std::vector<uint8_t> FromHex(std::string_view digits) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(HexDigitValue(digits[i]) << 4 | HexDigitValue(digits[i + 1])));
  }
  return bytes;
}

/// The first of `units` is a sequence parameter set.
bool UseParameterSets(std::span<const ByteView> units, EssenceFormat& format) {
  // Parsed before anything is stored, so a set that cannot be read leaves `format` as it was.
  const std::optional<H264PictureSize> size = ParseH264Parameters(units.front());
  if (!size) return false;
  format.codec = AV_CODEC_ID_H264;
  format.width = size->width;
  format.height = size->height;
  for (const ByteView unit : units) {
    // Each set gets its own start code, the byte stream form in which a decoder can tell them
    // apart.
    format.extradata.insert(format.extradata.end(), {0, 0, 0, 1});
    format.extradata.insert(format.extradata.end(), unit.begin(), unit.end());
  }
  return true;
}

// Accepts an optional delimiter, then one or more sequence sets, then one or more picture sets,
// with nothing in between. For anything else it returns false, and the caller turns to the table.
bool UseLeadingParameterSets(ByteView element, EssenceFormat& format) {
  ByteView rest = FindStartCode(element);
  if (!rest.empty() && NalTypeOf(rest) == kNalDelimiter) rest = NextStartCode(rest);
  std::vector<ByteView> units;
  for (const NalType type : {kNalSps, kNalPps}) {
    if (rest.empty() || NalTypeOf(rest) != type) return false;
    for (; !rest.empty() && NalTypeOf(rest) == type; rest = NextStartCode(rest)) units.push_back(NalUnitOf(rest));
  }
  return UseParameterSets(units, format);
}

HRESULT UseImpliedParameterSets(const CMetadataObject& descriptor, EssenceFormat& format) {
  const std::optional<UL> coding = descriptor.GetUL(kTagPictureCoding);
  if (!coding) return S_FALSE;
  if (!kAvcIntraCoding.Matches(*coding)) return E_FAIL;
  // The pattern has settled bytes 0 to 13 of the label, and the last two choose the row: 31 and 02
  // make 0x3102, class 100 at 1080i and 25. A label that has no row is AVC-Intra all the same,
  // hence E_NOTIMPL and not E_FAIL.
  const auto row = std::ranges::find(kAVCIntraFormats, (*coding)[14] << 8 | (*coding)[15], &AvcIntraFormat::coding);
  if (row == std::end(kAVCIntraFormats)) return E_NOTIMPL;

  const std::vector<uint8_t> sps = FromHex(row->sps);
  const std::vector<uint8_t> pps = FromHex(row->pps);
  // Replaces the aspect that DescribeAvcIntra took from the descriptor.
  format.displayAspect = {16, 9};
  return UseParameterSets(std::array<ByteView, 2>{sps, pps}, format) ? S_OK : E_INVALIDARG;
}

// Looks for a slice of type 1, which belongs to a picture that is not IDR and so may refer to
// others.
bool MayBePredicted(ByteView element) {
  ByteView rest = FindStartCode(element);
  while (!rest.empty() && NalTypeOf(rest) != kNalSlice) rest = NextStartCode(rest);
  return !rest.empty();
}

}  // namespace

HRESULT DescribeAvcIntra(const IDataSource& source, EssenceFormat& format) {
  const CodingOrder order = source.GetCodingOrder();
  if (order == CodingOrder::kLongGop) return E_FAIL;
  // The second element is probed, because a stream with prediction can begin with an IDR picture
  // too.
  if (order == CodingOrder::kUnknown && MayBePredicted(ProbedElement(source, 1).Bytes())) return E_FAIL;

  const CMetadataObject& descriptor = *source.GetTrack().descriptor;
  const std::optional<Rational> aspect = descriptor.GetRational(kTagAspectRatio);
  if (!aspect) return S_FALSE;
  format.displayAspect = *aspect;
  const ProbedElement first(source, 0);
  // Must not reach the table, which could describe essence that cannot be read.
  if (first.Result() == E_ACCESSDENIED) return E_ACCESSDENIED;
  return UseLeadingParameterSets(first.Bytes(), format) ? S_OK : UseImpliedParameterSets(descriptor, format);
}

}  // namespace drevo::mxf
