// Whether every frame of a file carries its own picture and exactly its own sound, by every route through the module.
//
// A test lists clips, each written by a shell command from one lossless master, and walks each through the module's
// reader forwards (three times, each run from a new reader), backwards and in a random order:
//
//   const ExactClip clip{.name = "aac.ts", .command = "ffmpeg -i {master} -c:v libx264 -bf 0 -c:a aac aac.ts"};
//   EXPECT_EQ(Describe(CheckExactness(clip)), "");
//
// The master has numbered pictures (support/frame_number.h) and pink noise, a noise of its own on each channel, so a
// block of sound is found again to the sample. The truth is FFmpeg decoding the written file from its start: the block
// of a frame is the sound that lies at its picture's stamp, the first sample FFmpeg decodes lying at that sample's own
// stamp; a picture that a container's ticks round (Matroska's milliseconds at 29.97) lies on the grid of the rate. Each
// further sound track's channels follow those of the tracks before it, each checked against its own decode. Blocks may
// lie one sample off, and differ from the truth by one step of the delivered sample format, and no more. For a file
// without pictures, each block belongs at the start the module gives it, counted from the start of the source, the
// earliest of its streams' starts and never before 0. Decoded frames join up unless their stamps put them more than 16
// ms elsewhere, as FFmpeg's decoder gives them across a muxer's rounding, or, for LPCM in a program stream alone, later
// by less than a packet (it is stamped by a unit of sound that starts within its packet, up to 21 ms late in mono).
// Noise that a decoder makes up differs after a seek, so encoders are told not to ask for it ("-aac_pns 0"), and where
// they cannot be, or where a decoder's output depends on all it decoded before, the clip names how much it may differ.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace drevo::test {

enum Route : unsigned {
  kForward = 1,    ///< Three runs from the first frame to the last, each on a new reader.
  kBackward = 2,   ///< From the last frame to the first, with the hint "reverse=true"; the sound is turned round again.
  kScattered = 4,  ///< Every frame once, by index, in a shuffled order.
  kEveryRoute = 7,
  /// Backwards, the first request lies far beyond the end, as that of a host that plays backwards from the end; then
  /// the route goes on to the frame marked last. Without pictures it needs no forward run: it checks that every block
  /// joins the one before it.
  kFromBeyondTheEnd = 8,
  /// Every picture once by time, at 10%, 50% and 90% of its own interval, the pictures and the three in a shuffled
  /// order: the way to pictures that keep off the grid of the rate, which an index need not reach.
  kByTime = 16,
  /// The same times as the stills of the file object's older mode (`stravex=false`), which seeks for each.
  kOlderModeStills = 32,
  /// The older mode's play from the open, which pushes each picture once, with its own times.
  kOlderModePlay = 64,
  /// The file object's stills while it stands paused, at the times of `kByTime`, as it comes and through a server.
  kStills = 128,
};

struct ExactClip {
  /// What the command writes, in the folder it runs in.
  std::string name;
  /// A shell command; "{master}" stands for the master's path: a NUT file with FFV1 pictures and PCM, which keeps
  /// the stamps of both exact, so that encoders hand on no rounding of their own.
  std::string command;

  std::string rate = "25";
  int frames = 50;
  int width = 160;  ///< 0 for a master without pictures: then "{master}" is a WAV file.
  int height = 120;
  int channels = 2;
  int sampleRate = 48000;
  std::string sampleFormat = "s16";  ///< Of the master's PCM: "s16", "s32" or "flt"; also "s24" for the WAV master.

  /// How far the samples may differ from the truth, for decoders that add noise of their own (AC-3's dither), so
  /// that the noise differs after a seek. Beside it, a block's best fit must still lie within a sample of its place.
  double noise = 0;
  std::string openOptions;  ///< Given to the reader's Open.
  /// Read from a server on loopback that answers byte ranges, as a host reads a file from a URL.
  bool overHttp = false;
  /// The depth that requests by index ask the module for; 0 for its own choice. Requests by time and the older mode
  /// ask for no format, and get the depth that the module chooses.
  int outputBits = 0;
  /// The rate that requests by index ask the module for; 0 for the source's. The truth is then FFmpeg's decode from
  /// the start resampled in one pass by the module's own filter, its sample j the filter centred on the input's time
  /// j / rate from the first sample: as requests by time and the older mode ask for no format, only the routes by
  /// index can be walked.
  int outputRate = 0;
  unsigned routes = kEveryRoute;
  /// Rates at which the file object plays the clip from a position to the end in its direction, as it comes, in its
  /// older mode and through a server (`external_process`), with "out_point.mode=eof": forwards from the picture a
  /// quarter of the way in, backwards from the last picture. Each frame pushed must be the picture that
  /// `PlayedPictures` names, with its own times and sound (turned round and marked so backwards), a discontinuity
  /// where it does not follow the one before, and the last marked last.
  std::vector<double> rates;
  /// For a list of files that FFmpeg reads one by one, such as our own clip list of a picture file and its sound
  /// files, the names of those files as the command writes them: the truth of the pictures is FFmpeg's decode of the
  /// first, and that of each sound track its decode of the next in turn.
  std::vector<std::string> parts;
  /// False for a recording, whose pictures bear no painted number: each is told by its luma, as FFmpeg decodes it to
  /// 8-bit 4:2:0, which the module's must match to the byte.
  bool numbered = true;
};

/// One frame that was not what it should be, or what stopped a route.
struct Mismatch {
  std::string route;  ///< "forward 2", "backward", "scattered", "by time".
  int frame = -1;     ///< -1 for what concerns the route as a whole.
  std::string what;   ///< "picture 12", "sound 1024 samples late", "sound not found", "ended after 48 frames".
};

/// For test names and failures: the clip's name.
void PrintTo(const ExactClip& clip, std::ostream* out);

/// The master and the clip are made once per checkout, like every clip.
std::vector<Mismatch> CheckExactness(const ExactClip& clip);

/// One line per mismatch, at most `lines` of them and then their count; empty for none.
std::string Describe(const std::vector<Mismatch>& mismatches, size_t lines = 12);

/// The pictures that play at `rate` from the picture `first` of `count` pushes, in order: every one up to the
/// default of `file.max_forward_rate`, and beyond it and backwards every step's, the step being the rate; and the last
/// one in the direction of play where the steps pass over it.
std::vector<int> PlayedPictures(int first, int count, double rate);

/// The path of the clip's master, for tests that write with a tool of their own.
Path MasterOf(const ExactClip& clip);

}  // namespace drevo::test
