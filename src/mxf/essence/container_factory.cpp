/*
 * Picks how a track is read. The essence kind of the track selects a constant entry, whose
 * functions and index flag steer the container that is built around the source. A kind without an
 * entry or an unsupported container label gives null before anything is built.
 */
#include "mxf/essence/container_factory.h"

#include "mxf/essence/describe.h"
#include "mxf/essence/mpeg4.h"
#include "mxf/essence/sound.h"

namespace drevo::mxf {
namespace {

// CDataContainer keeps a reference to its entry and the factory compares entries by address, so
// they need static storage and must not be copied.
constexpr EssenceType kContDV{AVMEDIA_TYPE_VIDEO, DescribeDV};
constexpr EssenceType kContMPEG{AVMEDIA_TYPE_VIDEO, DescribeMpeg2, nullptr, /*followsIndex=*/true};
constexpr EssenceType kContD10Vid{AVMEDIA_TYPE_VIDEO, DescribeMpeg2};
constexpr EssenceType kContAVC{AVMEDIA_TYPE_VIDEO, DescribeAvcIntra};
constexpr EssenceType kContJ2000{AVMEDIA_TYPE_VIDEO, DescribeJpeg2000};
constexpr EssenceType kContPCM{AVMEDIA_TYPE_AUDIO, DescribePcm};
constexpr EssenceType kContAIFF{AVMEDIA_TYPE_AUDIO, DescribePcm, ConvertAiffSamples};
constexpr EssenceType kContAlaw{AVMEDIA_TYPE_AUDIO, DescribeAlaw};
constexpr EssenceType kContD10Aud{AVMEDIA_TYPE_AUDIO, DescribeD10Sound, ConvertD10Samples};
/// VBI lines and ancillary packets.
constexpr EssenceType kContData{AVMEDIA_TYPE_DATA};

const EssenceType* TypeOf(const TrackRecord& track) {
  using enum EssenceKind;
  switch (track.Essence()) {
    // Picture and sound of D10 share one essence kind, so the descriptor's set kind tells them
    // apart.
    case kD10: return KindOf(*track.descriptor) == SetKind::kSoundDescriptor ? &kContD10Aud : &kContD10Vid;
    case kDV: return &kContDV;
    case kMpeg: return &kContMPEG;
    case kAvc: return &kContAVC;
    case kJpeg2000: return &kContJ2000;
    case kPcm: return &kContPCM;
    case kAiff: return &kContAIFF;
    case kAlaw: return &kContAlaw;
    case kVbi:
    case kAncillary: return &kContData;
    default: return nullptr;
  }
}

}  // namespace

std::unique_ptr<CDataContainer> CreateMXFContainer(const IDataSource& source, StereoView view) {
  const TrackRecord& track = source.GetTrack();
  const EssenceType* type = TypeOf(track);
  if (!type || !IsSupportedEssenceContainer(track.container)) return nullptr;
  if (type == &kContMPEG && WrappingOf(track.container) == kGopWrapping) return std::make_unique<CContMpeg4>(source);
  // For the right view, ReadNextSample asks for the element one behind the track's own. Of the
  // plain containers, just JPEG 2000 may be built that way.
  if (view == StereoView::kRight && type != &kContJ2000) return nullptr;
  return std::make_unique<CDataContainer>(*type, source, view);
}

}  // namespace drevo::mxf
