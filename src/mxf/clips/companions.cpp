/*
 * Finds the files of a set by the naming habits of their producer, or by the locators in a file's
 * tracks. Both ways add a channel for each file through AddChannel, end at the first file that is
 * not found and need two channels for success. Another error ends OpenCompanionSet, whereas
 * OpenExternalEssence passes over that file and tries the next.
 */
#include "mxf/clips/companions.h"

#include "mxf/clips/sibling_path.h"
#include "platform/text/format.h"

namespace drevo::mxf {
namespace {

/// TAPE01V01.mxf has TAPE01A01.mxf and so on.
std::vector<std::u16string> OpAtomSoundNames(const PathParts& picture) {
  constexpr size_t kSuffixLength = 3;
  constexpr int kMostFiles = 16;
  std::vector<std::u16string> names;
  // With a shorter name the unsigned subtraction below would wrap.
  if (picture.base.size() < kSuffixLength) return names;
  const std::u16string stem = picture.base.substr(0, picture.base.size() - kSuffixLength);
  for (int n = 1; n <= kMostFiles; ++n) names.push_back(stem + FormatWide("A%02d", n) + picture.extension);
  return names;
}

/// VIDEO/0001AB.MXF has AUDIO/0001AB00.MXF and so on.
std::vector<std::u16string> CardSoundNames(const PathParts& picture) {
  constexpr int kMostFiles = 4;
  std::vector<std::u16string> names;
  for (int n = 0; n < kMostFiles; ++n) {
    names.push_back(u"../AUDIO/" + picture.base + FormatWide("%02d", n) + picture.extension);
  }
  return names;
}

// A file without essence gives success but no channel, so callers count the channels and not the
// successes.
HRESULT AddChannel(std::u16string path, const AbortFlag* abort, std::vector<CMXFChannel>& channels) {
  CMXFChannel channel;
  const HRESULT result = channel.AddReel({std::move(path)}, abort);
  if (!channel.IsEmpty()) channels.push_back(std::move(channel));
  return result;
}

}  // namespace

HRESULT OpenCompanionSet(std::u16string_view picturePath, Producer producer, const AbortFlag* abort,
                         std::vector<CMXFChannel>& channels) {
  if (producer == Producer::kUnknown) return kErrFileNotFound;
  if (const HRESULT result = AddChannel(std::u16string(picturePath), abort, channels); Failed(result)) return result;

  const PathParts picture(picturePath);
  for (const std::u16string& name :
       producer == Producer::kEditor ? OpAtomSoundNames(picture) : CardSoundNames(picture)) {
    const HRESULT result = AddChannel(ResolveIgnoringCase(picture.folder, name), abort, channels);
    // The names run up to the most files a set can have, so a missing one is its normal end. With
    // A01, A02 and A04 on the disk, A04 is not reached.
    if (result == kErrFileNotFound) break;
    if (Failed(result)) return result;
  }
  // Channels that were in the vector before the call count too, so it should come in empty.
  return channels.size() >= 2 ? S_OK : kErrFileNotFound;
}

HRESULT OpenExternalEssence(std::u16string_view path, std::span<const TrackRecord> tracks, const AbortFlag* abort,
                            std::vector<CMXFChannel>& channels) {
  const std::u16string folder = PathParts(path).folder;
  for (const TrackRecord& track : tracks) {
    if (track.locator.empty()) continue;
    std::u16string name = track.locator;
    std::ranges::replace(name, u'\\', u'/');
    if (AddChannel(ResolveIgnoringCase(folder, name), abort, channels) == kErrFileNotFound) break;
  }
  return channels.size() >= 2 ? S_OK : kErrFileNotFound;
}

}  // namespace drevo::mxf
