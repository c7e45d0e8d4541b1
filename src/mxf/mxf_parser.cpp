/*
 * Decides from the result of opening a path whether the essence comes from that one file or from
 * channels, and offers both to the readers as a list of data sources. After an open, either
 * `file_` and `tracks_` are filled or `channels_` is, not both.
 */
#include "mxf/mxf_parser.h"

#include "mxf/clips/clip_list.h"
#include "mxf/clips/companions.h"

namespace drevo::mxf {

HRESULT CMXFParser::Open(std::u16string_view path, const OpenOptions& options) {
  path_ = path;
  const AbortFlag* abort = options.limit.abort;
  auto file = std::make_unique<CMXFFile>();
  const HRESULT result = file->Open(path, options);
  // The file is MXF but only refers to its essence, so its tracks lead to channels.
  if (result == S_FALSE) return OpenExternalEssence(path, file->Tracks(), abort, channels_);
  // Only what is not MXF at all is tried as a clip list; a damaged MXF file keeps its own error.
  if (Failed(result)) return file->IsMxf() ? result : OpenClipList(path, abort, channels_);
  UseCompanionsOrFile(std::move(file), abort);
  return S_OK;
}

void CMXFParser::UseCompanionsOrFile(std::unique_ptr<CMXFFile> file, const AbortFlag* abort) {
  const bool isOnlyPictures = file->Tracks().size() == 1 && file->Tracks().front().kind == TrackKind::kPicture;
  if (isOnlyPictures && Succeeded(OpenCompanionSet(path_, file->GetProducer(), abort, channels_))) return;
  // A failed attempt may have left some channels, which would otherwise be read besides the file.
  channels_.clear();
  file_ = std::move(file);
  for (const TrackRecord& track : file_->Tracks()) tracks_.emplace_back(*file_, track);
}

std::vector<const IDataSource*> CMXFParser::GetSources() const {
  // Pointers to the elements of both vectors, so neither may grow while the list is in use.
  std::vector<const IDataSource*> sources;
  for (const CMXFDataSource& track : tracks_) sources.push_back(&track);
  for (const CMXFChannel& channel : channels_) sources.push_back(&channel);
  return sources;
}

bool CMXFParser::HasVideoTrack() const {
  return !file_ || std::ranges::any_of(file_->Tracks(), MayBePictures, &TrackRecord::Essence);
}

TimecodeRecord CMXFParser::GetStartTimecode() const {
  if (file_) return FindStartTimecode(file_->Metadata());
  for (const CMXFChannel& channel : channels_) {
    if (const TimecodeRecord timecode = channel.GetStartTimecode(); IsValidTimecode(timecode)) return timecode;
  }
  return kInvalidTimecode;
}

}  // namespace drevo::mxf
