/*
 * Cuts each stored edit unit into single pictures and hands out one packet for each, with a
 * decoder configuration put in front of every unit. Open counts the pictures of an early unit, and
 * Seek uses that count to turn a position in pictures into a unit number. ReadNextSample has
 * LoadGroup fetch the next unit whenever unread_ is empty. Since unread_ is a view into group_,
 * the bytes of group_ must stay put until the view has been used up.
 */
#include "mxf/essence/mpeg4.h"

#include "mxf/essence/describe.h"
#include "mxf/essence/start_codes.h"

namespace drevo::mxf {
namespace {

constexpr EssenceType kMpeg4{AVMEDIA_TYPE_VIDEO, DescribeMpeg4};

constexpr ULPattern kDecoderConfigProperty = "06.0e.2b.34.04.01.01.01.0e.06.06.02.02.01.00.00";
constexpr size_t kLargestDecoderConfig = 1024;
constexpr uint8_t kDefaultDecoderConfig[] = {0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x01, 0x20, 0x05,
                                             0x10, 0x40, 0x06, 0x68, 0x58, 0x21, 0x20, 0xA3, 0x1F};
constexpr uint8_t kPictureCode = 0xB6;

/// `bytes` from their second picture on.
ByteView SkipPicture(ByteView bytes) {
  const ByteView first = FindStartCode(bytes, kPictureCode);
  // The search resumes behind the first picture's own start code, or it would find that picture
  // again.
  return first.empty() ? first : FindStartCode(first.subspan(kStartCodeSize), kPictureCode);
}

int64_t CountPictures(ByteView bytes) {
  int64_t count = 0;
  for (bytes = FindStartCode(bytes, kPictureCode); !bytes.empty(); bytes = SkipPicture(bytes)) ++count;
  return count;
}

Rational PictureRateOf(const IDataSource& source) {
  const std::optional<Rational> rate = source.GetTrack().descriptor->GetRational(kTagSampleRate);
  return rate && rate->IsRate() ? *rate : source.GetEditRate();
}

}  // namespace

HRESULT DescribeMpeg4(const IDataSource& source, EssenceFormat& format) {
  const CMetadataObject& descriptor = *source.GetTrack().descriptor;
  if (!descriptor.GetRational(kTagSampleRate)) return S_FALSE;
  if (const HRESULT result = ReadPictureDescriptor(source.GetTrack(), format); result != S_OK) return result;
  format.codec = AV_CODEC_ID_MPEG4;

  const std::optional<LocalTag> tag = descriptor.FindTag(kDecoderConfigProperty);
  const ByteView config = tag ? descriptor.GetBytes(*tag).value_or(ByteView()) : ByteView();
  // A longer configuration is passed over without an error. Where extradata stays empty, LoadGroup
  // puts the default configuration in front of the pictures instead.
  if (config.size() <= kLargestDecoderConfig) format.extradata.assign(config.begin(), config.end());
  return S_OK;
}

CContMpeg4::CContMpeg4(const IDataSource& source)
    : CDataContainer(kMpeg4, source), pictureRate_(PictureRateOf(source)) {}

HRESULT CContMpeg4::Open() {
  constexpr int64_t kUnitsProbed = 3;
  for (int64_t unit = 0; unit < kUnitsProbed; ++unit) {
    // A unit without a picture start code tells nothing, so the next one is tried. If all three
    // fail, the usual length stays, and Seek never divides by zero.
    if (const int64_t count = CountPictures(ProbedElement(source_, unit).Bytes()); count > 0) {
      gopLength_ = count;
      break;
    }
  }
  return CDataContainer::Open();
}

void CContMpeg4::Seek(int64_t target) {
  // Lands on the first picture of the group that holds the target: with 12 pictures to the group,
  // target 30 gives unit 2 and position 24.
  nextUnit_ = ClampToTrack(target) / gopLength_;
  position_ = nextUnit_ * gopLength_;
  unread_ = {};
}

HRESULT CContMpeg4::ReadNextSample(AVPacket& packet) {
  if (IsAtEnd()) return kErrEndOfFile;
  const bool startsGroup = unread_.empty();
  if (startsGroup) {
    if (const HRESULT result = LoadGroup(); Failed(result)) return result;
  }
  // Headers in front of the first picture go out with it. For the last picture SkipPicture returns
  // nothing, so the packet takes all that is left.
  const ByteView picture = unread_.first(unread_.size() - SkipPicture(unread_).size());
  if (const HRESULT result = CopyToPacket(picture, packet); Failed(result)) return result;
  unread_ = unread_.subspan(picture.size());

  packet.pts = packet.dts = position_++;
  packet.duration = 1;
  packet.flags = startsGroup ? AV_PKT_FLAG_KEY : 0;
  return S_OK;
}

HRESULT CContMpeg4::LoadGroup() {
  const ProbedElement element(source_, nextUnit_++);
  if (FindStartCode(element.Bytes(), kPictureCode).empty()) {
    // The unit counter has already moved on, so the position moves by a whole group too. The next
    // call then tries the following unit with matching time stamps.
    position_ += gopLength_;
    return Failed(element.Result()) ? element.Result() : E_FAIL;
  }

  const ByteView config = GetFormat().extradata.empty() ? ByteView(kDefaultDecoderConfig) : GetFormat().extradata;
  group_.assign(config.begin(), config.end());
  group_.insert(group_.end(), element.Bytes().begin(), element.Bytes().end());
  unread_ = group_;
  return S_OK;
}

}  // namespace drevo::mxf
