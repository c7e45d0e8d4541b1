/*
 * Turns one block of raw bytes at a time into calls on a parser or, for one entry, on the whole
 * reader. What the calls give back is mostly dropped: a run passes when they return. The functions
 * share no state; they are reached through a constant table of name, run function and optional
 * seed function. The one seed made here has to keep the layout that its run function takes apart.
 */
#include "fuzz/targets.h"

#include <unistd.h>
#include <filesystem>

#include "captions/files/mcc_file.h"
#include "captions/files/scc_file.h"
#include "captions/text/cea608_writer.h"
#include "captions/text/ttml.h"
#include "core/platform_service.h"
#include "dash/bmff/fragment_reader.h"
#include "dash/mpd/manifest.h"
#include "dash/mpd/repr_stream.h"
#include "decoders/bitstream/nal_units.h"
#include "decoders/h264/picture_parser.h"
#include "host/host.h"
#include "media/ffmpeg/owners.h"
#include "media/ffmpeg/startup.h"
#include "objects/reader/sx_reader.h"
#include "objects/remote/frame_transfer.h"
#include "platform/com/class_table.h"
#include "platform/text/utf.h"
#include "props/attribute_text.h"
#include "props/props.h"
#include "props/value_lists.h"
#include "props/xml/reader.h"
#include "props/xml/writer.h"

namespace drevo::fuzz {
namespace {

// Views the bytes in place as 16-bit units in the machine's byte order. An odd last byte is
// dropped, so 7 bytes give 3 units.
std::u16string_view AsWide(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2};
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void Xml(std::span<const uint8_t> bytes) {
  const XMLNodePtr node = CreateNode(u"r");
  // The outcome is not looked at, so the writer also runs on what a failed parse leaves in the
  // node.
  ParseXml(node, AsWide(bytes));
  SaveXmlToText(node, {.inlineFormat = true});
}

void Attributes(std::span<const uint8_t> bytes) {
  const XMLNodePtr node = CreateNode(u"r");
  const std::u16string_view text = AsWide(bytes);
  ParseAttributes(node, text);
  SaveAttributesToText(node);
  ParseDoubleList(text);
  ParseIntList(text, true);
}

void Manifest(std::span<const uint8_t> bytes) {
  using namespace dash;
  const XMLNodePtr mpd = LoadMpdDocument(AsText(bytes));
  if (!IsPlayableManifest(mpd)) return;
  const Presentation presentation{mpd, GetNode(mpd, u"Period"), "http://h/d"};
  for (const StreamKind kind : {StreamKind::kVideo, StreamKind::kAudio}) {
    const auto chosen = SelectRepresentation(presentation, kind, 0, Quality::kHigh);
    if (!chosen) continue;
    const auto plan = CreateDashReprStream(*chosen);
    if (!plan) continue;
    // The largest 64-bit value, and below it one past the largest signed 32-bit value, try the
    // arithmetic on numbers from the manifest at its limits.
    plan->FindSegment(INT64_MAX);
    plan->GetLiveSegmentIndex(1LL << 31);
  }
}

/// A download that has brought all its bytes.
struct Segment final : dash::IDASHReadable {
  explicit Segment(std::span<const uint8_t> contents) : bytes(contents) {}
  uint64_t Start() const override { return 0; }
  int Await(uint64_t position, uint64_t count, Ticks) override {
    // Compared by subtraction, as position + count could wrap. With 10 bytes, position 8 and count
    // 2 succeed, while count 3 ends the file at once: no wait would bring more.
    return position <= bytes.size() && count <= bytes.size() - position ? 0 : AVERROR_EOF;
  }
  size_t CopyAt(uint64_t position, std::span<uint8_t> target) const override {
    if (position >= bytes.size()) return 0;
    const size_t count = std::min(target.size(), bytes.size() - position);
    std::copy_n(bytes.begin() + position, count, target.begin());
    return count;
  }
  void SeekDownload(uint64_t) override {}
  std::span<const uint8_t> bytes;
};

void Fragments(std::span<const uint8_t> bytes) {
  Segment segment(bytes);
  dash::FragmentReader reader(90000);
  reader.Enter(segment, 0);
  const AVPacketPtr packet = MakeAVPacket();
  // Ends at the first negative result or after 10000 packets, so the seek below meets a reader
  // that is either at its end or still midway.
  for (int packets = 0; packets < 10000 && reader.ReadFragmentPacket(*packet) >= 0; ++packets)
    av_packet_unref(packet.get());
  reader.SeekToTime(125);
  while (reader.ReadFragmentPacket(*packet) >= 0) av_packet_unref(packet.get());
}

void Captions(std::span<const uint8_t> bytes) {
  SccStore scc;
  scc.Load(bytes, 30000.0 / 1001);
  scc.GetDueSccEntry(false, INT64_MAX / 2);
  MCCReader mcc;
  mcc.Load(bytes);
  std::vector<uint8_t> block;
  MCaption608Writer writer(block);
  ConvertTtmlToCaptions(bytes, writer);
}

void H264Headers(std::span<const uint8_t> bytes) {
  h264::H264ParserState parser;
  // The callback answers success for each picture, so it is not what stops the parser.
  parser.Parse(SplitAtStartCodes(bytes), [](const h264::CodedPicture&) { return S_OK; });
}

void FrameMessage(std::span<const uint8_t> bytes) {
  // The first four bytes say where the body ends and the bulk begins.
  if (bytes.size() < 4) return;
  // A little-endian number modulo the whole size, so any four bytes give a split. With 10 bytes
  // and the number 25 the split is 5: the 6 bytes after the number become a body of 5 and a bulk
  // of 1. Splits of 7 to 9 are cut to 6 below.
  const uint32_t split = (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24) % bytes.size();
  const auto rest = bytes.subspan(4);
  const size_t body = std::min<size_t>(split, rest.size());
  MessageReader message({rest.first(body), rest.subspan(body)});
  ReadFrame(message);
}

/// A message of a frame with a picture, sound and a record, laid out as FrameMessage reads it.
std::vector<uint8_t> FrameSeed() {
  // A seed may be asked for before any target has run, so the classes are registered here too.
  RegisterHostClasses();
  FormatDescriptor format;
  // The numbers depend on one another: UYVY takes 2 bytes a pixel, so 16 pixels fill rows of 32,
  // and 48000 samples at 25 pictures a second make the 1920 passed below.
  format.video = {.fourcc = kFourccUYVY, .width = 16, .height = 8, .rowBytes = 32, .rate = 25};
  format.audio = {2, 48000, 16};
  ComPtr<IPlatformFrame> frame;
  if (Failed(GetPlatformFactory()->CreateFrameFromFormat(&format, nullptr, 1920, nullptr, frame.Put(), nullptr))) {
    return {};
  }
  const FrameTimeRecord record{.start = 400'000, .stop = 800'000};
  frame->SetTime(&record);
  MessageWriter message;
  WriteFrame(message, *frame);
  // FrameMessage takes this modulo the whole size, which is at least four more than the body, so
  // it comes through unchanged.
  const auto body = static_cast<uint32_t>(message.Body().size());
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8),
                                static_cast<uint8_t>(body >> 16), static_cast<uint8_t>(body >> 24)};
  bytes.insert(bytes.end(), message.Body().begin(), message.Body().end());
  for (const ByteSpan bulk : message.Bulk()) bytes.insert(bytes.end(), bulk.begin(), bulk.end());
  return bytes;
}

/// The whole reader on a file whose kind the first byte chooses, as a host would read it.
void Reader(std::span<const uint8_t> bytes) {
  // As the initializer of a static this runs on the first call only, though a fuzzer calls the
  // function many times in one process.
  static const bool started = [] {
    InitMediaLibrariesOnce();
    RegisterHostClasses();
    return true;
  }();
  (void)started;
  constexpr const char* kKinds[] = {".mxf", ".lxf", ".dv", ".ts", ".mp4", ".mkv", ".avi", ".h264", ".m2v", ".mpd"};
  if (bytes.empty()) return;
  // Byte 23 chooses index 3, ".ts". The top bit also sets the decoder option below: byte 128
  // chooses ".m2v" with the option on.
  const std::string kind = kKinds[bytes[0] % std::size(kKinds)];
  // The process number keeps fuzzers running side by side from overwriting each other's file.
  const std::string path = std::filesystem::temp_directory_path() / ("drevo-fuzz-" + std::to_string(getpid()) + kind);
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    // The choosing byte is not part of the file; an input of one byte makes an empty file.
    std::fwrite(bytes.data() + 1, 1, bytes.size() - 1, file);
    std::fclose(file);
  }
  const XMLNodePtr options = CreateNode(u"options");
  ParseAttributes(options, bytes[0] & 0x80 ? u"decoder.kvdv=true" : u"");
  const ComPtr<CCoSxReader> reader = MakeComObject<CCoSxReader>(options);
  if (Succeeded(reader->Open(ToUtf16(path).c_str(), u"open_file.max_wait=5000"))) {
    // The order makes the reader jump forwards and back, and a request follows even where the one
    // before failed.
    for (const int32_t index : {-1, 3, 0, -1, 1000}) {
      ComPtr<IUnknown> frame;
      reader->GetFrameAtIndex(index, kSecond, frame.Put(), index == 3 ? u"reverse=true" : nullptr);
    }
  }
  reader->Close();
  std::filesystem::remove(path);
}

// The names are keys: the fuzz build finds its target by name, and the replay test takes the name
// for the folder of stored inputs. Renaming an entry without its folder leaves those inputs out of
// the replay.
constexpr Target kTargets[] = {
    {"xml", Xml},
    {"attributes", Attributes},
    {"mpd", Manifest},
    {"bmff", Fragments},
    {"captions", Captions},
    {"h264", H264Headers},
    {"frame", FrameMessage, FrameSeed},
    {"reader", Reader},
};

}  // namespace

std::span<const Target> Targets() { return kTargets; }

}  // namespace drevo::fuzz
