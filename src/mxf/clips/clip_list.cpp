/*
 * Turns an XML clip list into channels. The name of the root element chooses the reader:
 * CardReader follows a recording from clip to clip and lets each add its reels to the same
 * channels, while ParseOwnClipList makes a channel of each essence element and a reel of each
 * entry in its track list. Both give the files to CMXFChannel::AddReel and stop at the first
 * failure. Channels without a reel are dropped at the end, after a failure too, so `channels` may
 * then still hold those opened before it.
 */
#include "mxf/clips/clip_list.h"

#include <set>

#include "core/text/decoding.h"
#include "core/text/paths.h"
#include "mxf/clips/sibling_path.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/number.h"
#include "props/props.h"
#include "props/xml/reader.h"

namespace drevo::mxf {
namespace {

constexpr std::u16string_view kOwnNamespace = u"urn:kelvaro:clip-list:1";
constexpr size_t kLargestList = 16 << 20;

// Names are compared without regard to case, and a null element has no children.

HRESULT LoadClipListXML(std::u16string_view path, XMLNodePtr& root) {
  std::vector<uint8_t> bytes;
  const HRESULT result = ReadWholeFile(path, bytes, kLargestList);
  // E_OUTOFMEMORY becomes the answer for an invalid list, while other errors, such as that of a
  // missing file, pass unchanged.
  if (Failed(result)) return result == E_OUTOFMEMORY ? E_FAIL : result;
  // A new node for each file, since ParseP2ClipList passes the same `root` again for every clip.
  root = CreateNode(u"");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Failed(ParseXml(root, DecodeTextAutoDetect(text))) ? E_FAIL : S_OK;
}

std::vector<XMLNodePtr> ElementsOf(const XMLNodePtr& element) {
  return element ? element->GetVisibleChildren({}) : std::vector<XMLNodePtr>();
}

/// Null unless the first child has that name.
XMLNodePtr FirstElement(const XMLNodePtr& element, std::u16string_view name) {
  const std::vector<XMLNodePtr> children = ElementsOf(element);
  return !children.empty() && children.front()->IsNamed(name) ? children.front() : nullptr;
}

// Null for a missing element, but an empty text for a blank one. Only spaces are trimmed. In a
// text of nothing else the search gives npos, which plus 1 is 0, so the first erase clears it all.
std::optional<std::u16string> TextOf(const XMLNodePtr& element, std::u16string_view path) {
  const XMLNodePtr child = GetNode(element, path);
  if (!child) return std::nullopt;
  std::u16string text = child->GetText();
  text.erase(text.find_last_not_of(u' ') + 1);
  return text.erase(0, text.find_first_not_of(u' '));
}

bool IsEssence(const XMLNodePtr& element) { return element->IsNamed(u"Video") || element->IsNamed(u"Audio"); }

/// Gives a recording on a card its channels: one for each child of the first clip's "EssenceList".
class CardReader {
 public:
  CardReader(std::u16string_view path, const AbortFlag* abort, std::vector<CMXFChannel>& channels)
      : folder_(PathParts(path).folder), abort_(abort), channels_(channels) {}

  /// A recording that spans several clips is read from its first, whichever of them `root` describes.
  HRESULT ParseP2ClipList(XMLNodePtr root) {
    std::optional<std::u16string> name = RelatedClip(root, u"Top");
    // Related clips without a first one leave the start of the recording unknown.
    if (!name && GetNode(FirstElement(root, u"ClipContent"), u"Relation")) return E_FAIL;
    // Without a relation, or with a blank name, the clip stands alone and `root` is all there is
    // to read.
    if (!name || name->empty()) return ParseP2Clip(root);

    // Each turn replaces `root` by the clip just loaded, so the step reads "Next" from that one. A
    // missing or blank name ends the chain.
    for (std::set<std::u16string, LessNoCase> seen; name && !name->empty(); name = RelatedClip(root, u"Next")) {
      // A name met again would make the chain endless.
      if (!seen.insert(*name).second) return E_FAIL;
      HRESULT result = LoadClipListXML(ResolveIgnoringCase(folder_, *name + u".xml"), root);
      if (Succeeded(result)) result = ParseP2Clip(root);
      if (Failed(result)) return result;
    }
    return S_OK;
  }

 private:
  static std::optional<std::u16string> RelatedClip(const XMLNodePtr& root, const std::u16string& relation) {
    return TextOf(FirstElement(root, u"ClipContent"), u"Relation::Connection::" + relation + u"::ClipName");
  }

  HRESULT ParseP2Clip(const XMLNodePtr& root) {
    const XMLNodePtr content = FirstElement(root, u"ClipContent");
    const std::optional<std::u16string> name = TextOf(content, u"ClipName");
    const std::vector<XMLNodePtr> essences = ElementsOf(GetNode(content, u"EssenceList"));
    if (!name || essences.empty()) return E_FAIL;
    // The first clip fixes the number of channels. A later one may fill fewer, but AddP2Reel fails
    // for an essence beyond them.
    if (channels_.empty()) channels_.resize(essences.size());

    for (size_t i = 0; i < essences.size(); ++i) {
      // Other elements still count in `i`. Their channels stay empty and are dropped by
      // OpenClipList.
      if (!IsEssence(essences[i])) continue;
      if (const HRESULT result = AddP2Reel(*name, essences[i]->IsNamed(u"Video") ? 0 : i); Failed(result))
        return result;
    }
    return S_OK;
  }

  // Channel 0 is the picture and sound files count from 00: for clip 0001AB, channel 2 reads
  // ../Audio/0001AB01.mxf. The path starts from the folder of the list, beside which the two
  // others lie.
  HRESULT AddP2Reel(const std::u16string& clipName, size_t channel) {
    if (channel >= channels_.size()) return E_FAIL;
    const std::u16string file = channel == 0 ? u"../Video/" + clipName + u".mxf"
                                             : u"../Audio/" + clipName + FormatWide("%02zu.mxf", channel - 1);
    const HRESULT result = channels_[channel].AddReel({ResolveIgnoringCase(folder_, file)}, abort_);
    // The second try is from the current folder.
    return result == kErrFileNotFound ? channels_[channel].AddReel({ResolveIgnoringCase({}, file)}, abort_) : result;
  }

  const std::u16string folder_;
  const AbortFlag* const abort_;
  std::vector<CMXFChannel>& channels_;
};

/// The first 32 hexadecimal digits, whatever stands between them. All zero is no key.
std::optional<AesKey> ParseKey(std::u16string text) {
  std::erase_if(text, [](char16_t c) { return HexDigitValue(c) < 0; });
  AesKey key{};
  if (text.size() < 2 * key.size()) return std::nullopt;
  // Two digits make a byte, high half first, so "3C" gives 0x3C. Digits after the 32nd are
  // ignored.
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(ScanInt32(std::u16string_view(text).substr(2 * i, 2), 16).value);
  }
  return key != AesKey{} ? std::optional(key) : std::nullopt;
}

// Null only without a path; the other elements may be missing.
std::optional<ReelSource> ParseReel(const XMLNodePtr& element, const std::u16string& folder) {
  std::optional<std::u16string> path = TextOf(element, u"Path");
  if (!path) return std::nullopt;
  // Quotes and backslashes must go before the path is tested and joined: a leading quote would
  // hide an absolute path.
  std::erase(*path, u'"');
  std::ranges::replace(*path, u'\\', u'/');
  return ReelSource{.path = IsAbsolutePathOrUrl(*path) ? *path : folder + *path,
                    .trackId = ScanInt32(TextOf(element, u"TrackID").value_or(u"-1")).value,
                    .key = ParseKey(TextOf(element, u"Key").value_or(u"")),
                    .startTimecode = TextOf(element, u"StartTimecode"),
                    .stopTimecode = TextOf(element, u"StopTimecode")};
}

// Each child of the track list is taken as a reel, whatever its name, and one without a path fails
// the list. Files that add nothing are accepted as long as another gives the channel a reel.
HRESULT ParseTrackList(const XMLNodePtr& essence, const std::u16string& folder, const AbortFlag* abort,
                       CMXFChannel& channel) {
  for (const XMLNodePtr& element : ElementsOf(FirstElement(essence, u"TrackList"))) {
    const std::optional<ReelSource> reel = ParseReel(element, folder);
    if (const HRESULT result = reel ? channel.AddReel(*reel, abort) : E_FAIL; Failed(result)) return result;
  }
  return channel.IsEmpty() ? E_FAIL : S_OK;
}

HRESULT ParseOwnClipList(const XMLNodePtr& root, std::u16string_view path, const AbortFlag* abort,
                         std::vector<CMXFChannel>& channels) {
  const XMLNodePtr content = FirstElement(root, u"ClipContent");
  const std::vector<XMLNodePtr> essences = ElementsOf(GetNode(content, u"EssenceList"));
  if (Get(root, u"xmlns", u"") != kOwnNamespace || ElementsOf(content).size() > 2 || essences.empty()) return E_FAIL;

  for (const XMLNodePtr& essence : essences) {
    if (!IsEssence(essence)) continue;
    // The channel is in the vector before it is filled, so reels added before a failure stay
    // there.
    const HRESULT result = ParseTrackList(essence, PathParts(path).folder, abort, channels.emplace_back());
    if (Failed(result)) return result;
  }
  return S_OK;
}

}  // namespace

HRESULT OpenClipList(std::u16string_view path, const AbortFlag* abort, std::vector<CMXFChannel>& channels) {
  XMLNodePtr root;
  HRESULT result = LoadClipListXML(path, root);
  if (Failed(result)) return result;
  if (root->IsNamed(u"P2Main")) {
    result = CardReader(path, abort, channels).ParseP2ClipList(root);
  } else {
    result = root->IsNamed(u"KVMain") ? ParseOwnClipList(root, path, abort, channels) : E_FAIL;
  }
  std::erase_if(channels, [](const CMXFChannel& channel) { return channel.IsEmpty(); });
  return result;
}

}  // namespace drevo::mxf
