/*
 * Turns packets from our reader and from FFmpeg into the same plain records, so that a test can
 * compare them with each other or with the units it wrote. A source opens its file on construction
 * and keeps the result, and reading then collects the packets by stream until something other than
 * success comes back. The remaining functions find and overwrite bytes in a finished file and
 * build the text of a clip list around its reels.
 */
#include "mxf_fixture.h"

#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/startup.h"
#include "props/attribute_text.h"

namespace drevo::test {

ReadBack ReadBackOf(const MPacket& packet) {
  return {packet.Av().pts, packet.Av().dts, packet.IsKeyFrame(), {packet.Payload().begin(), packet.Payload().end()}};
}

std::vector<Bytes> PayloadsOf(const Track& track) {
  std::vector<Bytes> payloads;
  for (const ReadBack& packet : track) payloads.push_back(packet.payload);
  return payloads;
}

Bytes Joined(const std::vector<Bytes>& pieces) {
  Bytes joined;
  for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

MxfSource::MxfSource(const Path& path, const std::u16string& optionText) {
  ParseAttributes(options, optionText);
  // The result is kept and not checked, because some tests expect the open to fail.
  opened = context->Open(path.u16string(), options);
}

std::vector<Track> MxfSource::ReadAll(HRESULT expectedEnd) {
  EXPECT_EQ(opened, S_OK);
  // The failure is already recorded, and there may be no streams to read.
  if (Failed(opened)) return {};
  std::vector<Track> tracks(context->GetFormatContext()->Get()->nb_streams);
  ComPtr<MPacket> packet;
  HRESULT result = S_OK;
  while ((result = context->ReadPacket(packet, 0)) == S_OK) {
    tracks[packet->StreamIndex()].push_back(ReadBackOf(*packet));
    // FFmpeg's decoders may read past the end of a packet, so that many bytes behind the payload
    // must exist and be zero.
    const uint8_t* padding = packet->Av().data + packet->Av().size;
    EXPECT_EQ(std::count(padding, padding + AV_INPUT_BUFFER_PADDING_SIZE, 0), AV_INPUT_BUFFER_PADDING_SIZE);
  }
  // The end of the file is itself a result to check: a read that broke off early would otherwise
  // look like a short track.
  EXPECT_EQ(result, expectedEnd);
  return tracks;
}

std::vector<Track> ReadWithFfmpeg(const Path& file) {
  InitMediaLibrariesOnce();
  const ComPtr<AVFormatContextFFM> input = AVFormatContextFFM::Create();
  if (OpenFormatInput(*input, file.u16string(), nullptr, {}) < 0) throw std::runtime_error("FFmpeg cannot open it");
  std::vector<Track> tracks(input->Get()->nb_streams);
  for (auto packet = MPacket::Create(); input->ReadFrame(packet->Av(), 0) >= 0; packet = MPacket::Create()) {
    tracks[packet->StreamIndex()].push_back(ReadBackOf(*packet));
  }
  return tracks;
}

Path LongGopClip(int frames) {
  return MakeClip(
      {.name = "long_gop.mxf", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = frames, .audioChannels = 2});
}

std::vector<size_t> FindAll(const Bytes& file, std::string_view hex) {
  const Bytes wanted = FromHex(hex);
  std::vector<size_t> places;
  // Goes on one byte after each match, so overlapping places count too: 0000 occurs twice in
  // 000000.
  for (size_t at = 0; (at = AsText(file).find(AsText(wanted), at)) != std::string_view::npos; ++at)
    places.push_back(at);
  return places;
}

void PatchAll(Bytes& file, std::string_view hex, std::string_view replacement) {
  const std::vector<size_t> places = FindAll(file, hex);
  EXPECT_FALSE(places.empty()) << hex;
  // Overwrites in place and moves nothing. The replacement should be as long as the pattern, or it
  // runs into the bytes that follow.
  for (const size_t at : places) std::ranges::copy(FromHex(replacement), file.begin() + at);
}

// The last four bytes of the pack state its whole length, key included, so the file must still end
// with one.
void RemoveRandomIndexPack(Bytes& file) { file.resize(file.size() - BigEndianReader(std::span(file).last(4)).U32()); }

std::string ClipList(const std::string& essences) {
  return R"(<?xml version="1.0"?><KVMain xmlns="urn:kelvaro:clip-list:1"><ClipContent><EssenceList>)" + essences +
         "</EssenceList></ClipContent></KVMain>";
}

std::string Channel(const std::string& kind, const std::vector<std::string>& reels) {
  std::string text = "<" + kind + ">\n<TrackList>";
  for (const std::string& reel : reels) text += "\n  <Track>" + reel + "</Track>";
  return text + "</TrackList></" + kind + ">";
}

}  // namespace drevo::test
