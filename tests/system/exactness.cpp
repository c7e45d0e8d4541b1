#include "system/exactness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string_view>
#include <utility>

#include "primitives/resample/resampler.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/frame_probe.h"
#include "support/http_server.h"
#include "system/host.h"

namespace drevo::test {
namespace {

using Signal = std::vector<double>;  ///< Interleaved samples, full scale at 1.

constexpr int kFarthestSearch = 4800;  ///< How far a block is looked for when it is not where it belongs.
constexpr int kBeyondTheEnd = 10'000'000;
constexpr int kNeighbours = 3;  ///< How far from its place a block is compared to find where it fits best.
/// Audio stamps this close to where the samples before them end are taken for rounding or jitter, in seconds:
/// decoding from the start joins the samples up across smaller jumps of their stamps (docs/hosts.md).
constexpr double kStampRounding = 0.016;

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

double Seconds(const std::string& rate) {
  const size_t slash = rate.find('/');
  return slash == std::string::npos ? 1 / std::stod(rate) : std::stod(rate.substr(slash + 1)) / std::stod(rate);
}

std::string ChannelLayout(int channels) {
  switch (channels) {
    case 1: return "mono";
    case 2: return "stereo";
    case 4: return "quad";
    case 6: return "5.1";
    default: return "7.1";
  }
}

/// Pink noise with a seed of its own on each channel.
std::string NoiseSource(const ExactClip& clip) {
  const auto samples = std::llround(clip.frames * Seconds(clip.rate) * clip.sampleRate);
  std::ostringstream graph;
  for (int channel = 0; channel < clip.channels; ++channel) {
    graph << "anoisesrc=c=pink:a=0.4:r=" << clip.sampleRate << ":seed=" << 1000 + channel << "[c" << channel << "];";
  }
  for (int channel = 0; channel < clip.channels; ++channel) graph << "[c" << channel << "]";
  if (clip.channels > 1)
    graph << "join=inputs=" << clip.channels << ":channel_layout=" << ChannelLayout(clip.channels) << ",";
  graph << "atrim=end_sample=" << samples << "[out0]";
  return graph.str();
}

/// NaN for "N/A".
std::vector<double> Values(const std::string& lines) {
  std::vector<double> values;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) values.push_back(line == "N/A" ? NAN : std::stod(line));
  }
  return values;
}

/// The tick of the time base of the stream of the file that `selection` picks, in seconds; 0 where it states none.
double TickOf(const Path& file, const std::string& selection) {
  const std::string timeBase = Ffprobe(file, selection + " -show_entries stream=time_base");
  const size_t slash = timeBase.find('/');
  return slash == std::string::npos ? 0 : std::stod(timeBase.substr(0, slash)) / std::stod(timeBase.substr(slash + 1));
}

double VideoTick(const Path& file) { return TickOf(file, "-select_streams v:0"); }

/// One time of each picture of the first video stream, a stamp or a duration, in seconds: counted from its ticks, as
/// ffprobe rounds the times that it prints to the microsecond, which off the grid of a coarse rate is not where the
/// picture lies.
std::vector<double> PictureTimes(const Path& file, const std::string& entry) {
  const double tick = VideoTick(file);
  std::vector<double> times = Values(Ffprobe(file, "-select_streams v:0 -show_entries frame=" + entry));
  for (double& time : times) time *= tick;
  return times;
}

/// What FFmpeg makes of the file: its pictures' numbers and stamps, its sound, and the stamp of its first sample.
size_t LumaHash(std::span<const uint8_t> luma) {
  return std::hash<std::string_view>()({reinterpret_cast<const char*>(luma.data()), luma.size()});
}

struct Truth {
  std::vector<int> numbers;
  /// Of a recording's pictures, in the order they show: a hash of each one's luma.
  std::vector<size_t> lumas;
  std::vector<double> pictureStamps;
  std::vector<double> pictureStops;  ///< Where the next picture starts; for the last, where its own duration ends.
  Signal sound;
  double soundStart = 0;
  double sourceStart = 0;  ///< The container's, where its first stream starts, or 0 where that is before 0.
  int channels = 0;
  int sampleRate = 0;
  /// The sound of the file's further tracks, which the module gives as channels after the first track's, one track
  /// after another; their pictures are those above.
  std::vector<Truth> laterTracks;
};

/// A stream whose packets carry only their decoding times (an elementary stream with B pictures copied into MP4) gives
/// each picture the decoding time of its own packet, and they come out of order: FFmpeg's guess keeps those for the
/// first pictures, until it has seen them go backwards, and for those that come out after the last packet, but takes
/// for every other the time of the packet that let it out, which is where the picture shows (its number times the frame
/// on the master). So all pictures of such a stream lie where they were let out, those after the last packet one frame
/// after the one before.
void AtTheirRelease(const Path& file, const ExactClip& clip, std::vector<double>& stamps) {
  const std::vector<double> own = PictureTimes(file, "pts");
  if (own.size() != stamps.size() || std::ranges::any_of(own, [](double stamp) { return std::isnan(stamp); }) ||
      std::ranges::is_sorted(own)) {
    return;
  }
  const std::vector<double> released = PictureTimes(file, "pkt_dts");
  if (released.size() != stamps.size()) return;
  for (size_t i = 0; i < stamps.size(); ++i) {
    stamps[i] = !std::isnan(released[i]) ? released[i] : i ? stamps[i - 1] + Seconds(clip.rate) : stamps[i];
  }
}

/// A container whose ticks do not divide the frames of the rate (Matroska's milliseconds at 29.97) rounds the stamps of
/// pictures that keep to the grid of the rate; such a picture shows at its place on the grid, which the stream's rate
/// states, counted from the first picture. Stamps further from the grid than the rounding stand as they are, and so
/// does one beside them: with pulldown, a picture now and then lands on the grid between pictures shown for two fields
/// and for three, which keep to none.
void OnTheGrid(const Path& file, const ExactClip& clip, std::vector<double>& stamps) {
  const double tick = VideoTick(file);
  const double frame = Seconds(clip.rate);
  const double ticksAFrame = frame / tick;
  if (stamps.empty() || tick <= 0 || std::abs(ticksAFrame - std::round(ticksAFrame)) < 1e-6) return;
  const double origin = stamps.front();
  const auto gridOf = [&](double stamp) { return origin + std::round((stamp - origin) / frame) * frame; };
  const auto keeps = [&](size_t i) {
    return i >= stamps.size() || std::abs(stamps[i] - gridOf(stamps[i])) <= tick / 2 + 1e-9;
  };
  std::vector<double> placed = stamps;
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (keeps(i) && (i == 0 || keeps(i - 1)) && keeps(i + 1)) placed[i] = gridOf(stamps[i]);
  }
  stamps = std::move(placed);
}

/// What FFmpeg decodes of the sound track `track`, from its start.
void ReadSound(const Path& file, int track, Truth& truth) {
  const std::string stream = "-select_streams a:" + std::to_string(track);
  truth.channels = std::stoi(Ffprobe(file, stream + " -show_entries stream=channels"));
  truth.sampleRate = std::stoi(Ffprobe(file, stream + " -show_entries stream=sample_rate"));

  // Decoded frames join up, unless their stamps say that they lie elsewhere.
  const std::vector<double> frames =
      Values(Ffprobe(file, stream + " -show_entries frame=best_effort_timestamp_time,nb_samples"));
  // LPCM in a program stream is stamped by a unit of sound that starts within its packet, up to a packet's length after
  // the packet's first sample; every other stamp is that of its first sample.
  const bool stampedWithinPackets = Ffprobe(file, stream + " -show_entries stream=codec_name").starts_with("pcm_dvd");
  const Bytes bytes = DecodeAudioWithFfmpeg(file, "f32le", track);
  const auto decoded = [&](size_t i) {
    float sample;
    std::memcpy(&sample, &bytes[i * sizeof sample], sizeof sample);
    return sample;
  };
  // Stamps coarser than the rounding cannot tell a jump of less than their tick from their own rounding either (GXF
  // stamps its sound by the field), save those of DV frames, which stamp each frame's sound where it starts.
  const bool dv = Ffprobe(file, "-select_streams v:0 -show_entries stream=codec_name").starts_with("dvvideo");
  const double tick = dv ? 0 : TickOf(file, stream);
  const auto joined = [&](int64_t jump) {
    return static_cast<double>(std::abs(jump)) <= kStampRounding * truth.sampleRate ||
           static_cast<double>(std::abs(jump)) < tick * truth.sampleRate;
  };
  truth.soundStart = frames.empty() || std::isnan(frames.front()) ? 0 : frames.front();
  const auto channels = static_cast<size_t>(truth.channels);
  size_t read = 0;
  int64_t at = 0;
  int64_t longest = 0;
  for (size_t frame = 0; frame + 1 < frames.size(); frame += 2) {
    const double stamp = frames[frame];
    const auto stamped = std::isnan(stamp) ? at : std::llround((stamp - truth.soundStart) * truth.sampleRate);
    const auto samples = static_cast<size_t>(frames[frame + 1]) * channels;
    longest = std::max(longest, static_cast<int64_t>(samples / channels));
    const bool withinAPacket = stampedWithinPackets && stamped > at && stamped - at < longest;
    if (!joined(stamped - at) && !withinAPacket) at = stamped;
    if (at < 0 || read + samples > bytes.size() / sizeof(float)) break;
    truth.sound.resize(std::max(truth.sound.size(), at * channels + samples));
    for (size_t i = 0; i < samples; ++i) truth.sound[at * channels + i] = decoded(read + i);
    read += samples;
    at += static_cast<int64_t>(samples / channels);
  }
}

Truth TruthOf(const Path& source, const ExactClip& clip) {
  const Path file = clip.parts.empty() ? source : source.parent_path() / clip.parts.front();
  Truth truth;
  if (clip.width > 0 && !clip.numbered) {
    const std::vector<double> size = Values(Ffprobe(file, "-select_streams v:0 -show_entries stream=width,height"));
    const auto luma = static_cast<size_t>(size.at(0)) * static_cast<size_t>(size.at(1));
    const Bytes pictures = DecodeVideoWithFfmpeg(file, "yuv420p");
    for (size_t at = 0; at + luma * 3 / 2 <= pictures.size(); at += luma * 3 / 2) {
      truth.numbers.push_back(static_cast<int>(truth.lumas.size()));
      truth.lumas.push_back(LumaHash({&pictures[at], luma}));
    }
  } else if (clip.width > 0) {
    truth.numbers = FrameNumbersOf(file);
  }
  if (clip.width > 0) {
    truth.pictureStamps = PictureTimes(file, "best_effort_timestamp");
    // A picture without a stamp follows the one before, when that one's own duration is over: with pulldown, that is
    // not the rate's.
    // A duration that the stamps contradict is not the picture's: GXF states a field for each, a frame apart.
    std::vector<double> durations = PictureTimes(file, "pkt_duration");
    const std::vector<double>& stamps = truth.pictureStamps;
    double stated = 0;
    double stepped = 0;
    for (size_t i = 0; i + 1 < stamps.size() && i < durations.size(); ++i) {
      if (std::isnan(stamps[i]) || std::isnan(stamps[i + 1]) || std::isnan(durations[i])) continue;
      stated += durations[i];
      stepped += stamps[i + 1] - stamps[i];
    }
    if (std::abs(stated - stepped) > stepped / 4) durations.clear();
    for (size_t i = 0; i < truth.pictureStamps.size(); ++i) {
      if (!std::isnan(truth.pictureStamps[i])) continue;
      const bool known = i > 0 && i - 1 < durations.size() && !std::isnan(durations[i - 1]);
      truth.pictureStamps[i] = i ? truth.pictureStamps[i - 1] + (known ? durations[i - 1] : Seconds(clip.rate)) : 0;
    }
    AtTheirRelease(file, clip, truth.pictureStamps);
    OnTheGrid(file, clip, truth.pictureStamps);
    for (size_t i = 0; i < truth.pictureStamps.size(); ++i) {
      const bool known = i < durations.size() && !std::isnan(durations[i]);
      truth.pictureStops.push_back(i + 1 < truth.pictureStamps.size()
                                       ? truth.pictureStamps[i + 1]
                                       : truth.pictureStamps[i] + (known ? durations[i] : Seconds(clip.rate)));
    }
  }
  const std::vector<double> sourceStart = Values(Ffprobe(file, "-show_entries format=start_time"));
  // A time line never starts before 0: a stream stamped from before it (Opus in Matroska, its first packet stamped the
  // pre-skip before its first sample) counts from 0, as FFmpeg's decoder puts the first sample that it keeps there.
  truth.sourceStart = sourceStart.empty() || std::isnan(sourceStart.front()) ? 0 : std::max(0.0, sourceStart.front());
  if (!clip.parts.empty()) {
    for (size_t part = 1; part < clip.parts.size(); ++part) {
      ReadSound(source.parent_path() / clip.parts[part], 0, part == 1 ? truth : truth.laterTracks.emplace_back());
    }
    return truth;
  }
  ReadSound(file, 0, truth);
  // A stream of a program is listed with the program too.
  const std::vector<double> indexes = Values(Ffprobe(file, "-select_streams a -show_entries stream=index"));
  const auto tracks = std::set(indexes.begin(), indexes.end()).size();
  for (size_t track = 1; track < tracks; ++track)
    ReadSound(file, static_cast<int>(track), truth.laterTracks.emplace_back());
  return truth;
}

/// The module's filter for another rate: 64 taps, the pass band to 0.95 of the lower rate's half, a Kaiser window of
/// 9, sums in double precision and a gain of 0.98.
constexpr int32_t kResamplerTaps = 64;
constexpr float kResamplerCutoff = 0.95f;
constexpr float kResamplerKaiserBeta = 9;
constexpr float kResamplerGain = 0.98f;

/// The sound of the track, and of the tracks after it, at `rate`, resampled in one pass from its first sample, before
/// and after which lies silence: sample j is the filter centred on the input's time j / rate.
void Resample(Truth& truth, int rate) {
  for (Truth& later : truth.laterTracks) Resample(later, rate);
  if (truth.sampleRate == rate) return;
  AudioResamplerState* made = nullptr;
  if (IsError(CreateAudioResampler_32f(&made, truth.sampleRate, rate, kResamplerTaps, kResamplerCutoff,
                                       kResamplerKaiserBeta, ResamplerMode::kPrecise))) {
    throw std::runtime_error("no filter from " + std::to_string(truth.sampleRate) + " to " + std::to_string(rate));
  }
  const AudioResamplerPtr filter(made);
  const auto channels = static_cast<size_t>(truth.channels);
  const size_t samples = truth.sound.size() / channels;
  const size_t silence = kResamplerTaps;
  const size_t most = samples * rate / truth.sampleRate + 2;
  Signal sound(most * channels);
  size_t resampled = 0;
  for (size_t channel = 0; channel < channels; ++channel) {
    std::vector<float> input(silence + samples + silence);
    for (size_t i = 0; i < samples; ++i) input[silence + i] = static_cast<float>(truth.sound[i * channels + channel]);
    std::vector<float> output(most);
    double time = 0;
    int32_t count = 0;
    ResampleAudio_32f(filter.get(), input.data() + silence, static_cast<int32_t>(samples), output.data(),
                      kResamplerGain, &time, &count);
    for (int32_t i = 0; i < count; ++i) sound[i * channels + channel] = output[i];
    resampled = count;
  }
  sound.resize(resampled * channels);
  truth.sound = std::move(sound);
  truth.sampleRate = rate;
}

/// A frame's block as it was delivered, and the smallest step of its sample format.
struct Block {
  Signal samples;
  double step = 0;
  int channels = 0;
};

Block BlockOf(const Delivery& delivery) {
  const FrameInfo info = delivery.Info();
  const AudioFormatDesc& format = info.audioFormat;
  // Floats may differ by half a 16-bit step: FFmpeg's decoders, flushed to decode from the start again, do not always
  // give the last bits that a fresh one gives.
  Block block{{}, std::ldexp(1, -16), format.channels};
  if (!info.audio || format.channels < 1) return block;
  const int bytes = format.bitsPerSample == kFloatSamples ? 4 : (format.bitsPerSample + 7) / 8;
  const int bits = format.bitsPerSample == kFloatSamples ? 32 : bytes * 8;
  if (format.bitsPerSample != kFloatSamples) block.step = std::max(block.step, std::ldexp(1, 1 - bits));
  for (uint32_t offset = 0; offset + bytes <= info.audioBytes; offset += bytes) {
    const uint8_t* at = info.audio + offset;
    if (format.bitsPerSample == kFloatSamples) {
      float sample;
      std::memcpy(&sample, at, sizeof sample);
      block.samples.push_back(sample);
      continue;
    }
    uint32_t word = 0;
    for (int i = 0; i < bytes; ++i) word |= uint32_t{at[i]} << (32 - 8 * bytes + 8 * i);
    block.samples.push_back(static_cast<int32_t>(word) * std::ldexp(1, -31));
  }
  return block;
}

/// The `count` channels of the block from `first` on.
Block ChannelsOf(const Block& block, int first, int count) {
  Block part{{}, block.step, count};
  for (size_t i = 0; i + block.channels <= block.samples.size(); i += block.channels) {
    part.samples.insert(part.samples.end(), block.samples.begin() + static_cast<ptrdiff_t>(i) + first,
                        block.samples.begin() + static_cast<ptrdiff_t>(i) + first + count);
  }
  return part;
}

/// Turns a block of reverse play round again, frame by frame of samples.
void TurnRound(Block& block) {
  if (block.channels < 1) return;
  const size_t frames = block.samples.size() / block.channels;
  for (size_t i = 0; i < frames / 2; ++i) {
    std::swap_ranges(block.samples.begin() + i * block.channels, block.samples.begin() + (i + 1) * block.channels,
                     block.samples.end() - (i + 1) * block.channels);
  }
}

/// How the block differs from the truth from `first` (in sample frames) on. Before and after the truth lies silence.
struct Fit {
  double worst = 0;    ///< The largest difference.
  double sum = 0;      ///< Of the signed differences.
  double squares = 0;  ///< Of the differences.
};

/// The search for a block's place compares millions of samples that only the test's thread touches, so the thread
/// sanitizer, which is there for the module, leaves it alone.
__attribute__((no_sanitize("thread"))) Fit FitAt(const Block& block, const Truth& truth, int64_t first) {
  Fit fit;
  const double* const samples = block.samples.data();
  const double* const sound = truth.sound.data();
  const auto size = static_cast<int64_t>(block.samples.size());
  const auto soundSize = static_cast<int64_t>(truth.sound.size());
  // Sample i of the block lies beside sample i of the truth from the frame `first` on.
  const int64_t origin = first * truth.channels;
  for (int64_t i = 0; i < size; ++i) {
    const int64_t at = origin + i;
    const double error = samples[i] - (at >= 0 && at < soundSize ? sound[at] : 0);
    if (std::abs(error) > fit.worst) fit.worst = std::abs(error);
    fit.sum += error;
    fit.squares += error * error;
  }
  return fit;
}

/// The sound of `truth` from the frame `first` on, as long as `block`: silence outside the sound.
Block SoundAt(const Truth& truth, int64_t first, const Block& block) {
  Block sound{{}, block.step, block.channels};
  const auto soundSize = static_cast<int64_t>(truth.sound.size());
  for (int64_t i = 0; i < static_cast<int64_t>(block.samples.size()); ++i) {
    const int64_t at = first * truth.channels + i;
    sound.samples.push_back(at >= 0 && at < soundSize ? truth.sound[at] : 0);
  }
  return sound;
}

class Walk {
 public:
  Walk(const ExactClip& clip, const Truth& truth) : clip_(clip), truth_(truth) {}

  /// Checks one delivery as the frame `index` of the file. `askedBits`: the depth that the request asked for, 0 where
  /// it asked for none and the module chose (the older mode delivers what the decoder gives).
  void Check(const std::string& route, int index, const Delivery& delivery, bool reversed, int askedBits) {
    const auto fail = [&](const std::string& what) { mismatches.push_back({route, index, what}); };
    if (delivery.result != S_OK && !(delivery.result == S_FALSE && delivery.frame)) {
      std::ostringstream what;
      what << "answer 0x" << std::hex << static_cast<uint32_t>(delivery.result);
      return fail(what.str());
    }
    if (clip_.width > 0) {
      const int expected = index < static_cast<int>(truth_.numbers.size()) ? truth_.numbers[index] : kNoFrameNumber;
      const int number = truth_.lumas.empty() ? delivery.Number() : NumberByLuma(delivery, expected);
      if (number != expected) fail("picture " + std::to_string(number));
    }

    const FrameTimeRecord record = delivery.Record();
    // Records count from the start of the source, which FFmpeg's stamps count from 0.
    const double start = clip_.width > 0 && index < static_cast<int>(truth_.pictureStamps.size())
                             ? truth_.pictureStamps[index]
                             : truth_.sourceStart + static_cast<double>(record.start) / kSecond;
    Block block = BlockOf(delivery);
    int channels = truth_.channels;
    for (const Truth& track : truth_.laterTracks) channels += track.channels;
    if (!block.samples.empty() && block.channels != channels) return fail(std::to_string(block.channels) + " channels");
    const int bits = delivery.Info().audioFormat.bitsPerSample;
    if (!block.samples.empty() && askedBits && bits != askedBits) return fail(std::to_string(bits) + " bits");
    if (reversed) TurnRound(block);

    if (truth_.laterTracks.empty()) return CheckSound(block, truth_, start, record, fail);
    CheckSound(ChannelsOf(block, 0, truth_.channels), truth_, start, record, fail);
    int first = truth_.channels;
    for (size_t track = 0; track < truth_.laterTracks.size(); ++track) {
      const Truth& later = truth_.laterTracks[track];
      const auto failInTrack = [&](const std::string& what) {
        fail("track " + std::to_string(track + 2) + " " + what);
      };
      CheckSound(ChannelsOf(block, first, later.channels), later, start, record, failInTrack);
      first += later.channels;
    }
  }

  /// The recording's picture whose luma the delivered one has: `expected` where several alike have it.
  int NumberByLuma(const Delivery& delivery, int expected) const {
    const Bytes luma = delivery.frame ? LumaOf(*delivery.frame) : Bytes();
    if (luma.empty()) return kNoFrameNumber;
    const size_t hash = LumaHash(luma);
    if (expected >= 0 && static_cast<size_t>(expected) < truth_.lumas.size() && truth_.lumas[expected] == hash) {
      return expected;
    }
    const auto found = std::ranges::find(truth_.lumas, hash);
    return found == truth_.lumas.end() ? kNoFrameNumber : static_cast<int>(found - truth_.lumas.begin());
  }

  /// A narrowed sample that is cut down rather than rounded leaves a bias of half a step.
  void CheckBias() {
    if (errorCount_ > 0 && std::abs(errorSum_ / errorCount_) > step_ / 4) {
      mismatches.push_back(
          {"all", -1, "samples biased by " + std::to_string(errorSum_ / errorCount_ / step_) + " steps"});
    }
  }

  std::vector<Mismatch> mismatches;

 private:
  /// Checks the block of a frame that starts at `start` against the sound of one track.
  template <typename Fail>
  void CheckSound(const Block& block, const Truth& track, double start, const FrameTimeRecord& record, Fail fail) {
    const auto first = std::llround((start - track.soundStart) * track.sampleRate);
    // After the end of the sound, a frame may have less of it, or none.
    const auto soundEnd = static_cast<int64_t>(track.sound.size() / track.channels);
    if (block.samples.empty()) return first + 1 < soundEnd ? fail("no sound") : void();

    const auto frames = static_cast<int64_t>(block.samples.size() / block.channels);
    const double length = static_cast<double>(record.stop - record.start) / kSecond * track.sampleRate;
    if (std::abs(static_cast<double>(frames) - length) > 1.5 && first + frames + 1 < soundEnd) {
      fail(std::to_string(frames) + " samples");
    }

    // The nearest fit decides, so that noise a decoder adds cannot make a block pass one sample from its place.
    const double tolerance = std::max(block.step * 1.01, clip_.noise);
    int64_t best = 0;
    Fit fit = FitAt(block, track, first);
    for (int64_t shift = -kNeighbours; shift <= kNeighbours; ++shift) {
      if (const Fit other = FitAt(block, track, first + shift); other.squares < fit.squares) {
        best = shift;
        fit = other;
      }
    }
    if (std::abs(best) <= 1 && fit.worst <= tolerance) {
      // A decoder whose output differs after a seek has a bias of its own, which says nothing of the narrowing.
      if (clip_.noise == 0) {
        errorSum_ += fit.sum;
        errorCount_ += static_cast<double>(block.samples.size());
        step_ = block.step;
      }
      return;
    }
    // A block whose sound is hardly louder than the decoder's noise, as the silence after the end of a coded stream's
    // last samples, where AC-3 dithers by a sequence that runs on from the start, tells no place: the sound at the
    // better fit differs from that at the block's own place by no more than twice what the block differs from the
    // better fit.
    if (const Fit atPlace = FitAt(block, track, first);
        best != 0 && atPlace.worst <= tolerance &&
        FitAt(SoundAt(track, first, block), track, first + best).squares <= 4 * fit.squares) {
      return;
    }
    for (int64_t shift = 2; shift <= kFarthestSearch; ++shift) {
      for (const int64_t signedShift : {shift, -shift}) {
        if (FitAt(block, track, first + signedShift).worst <= tolerance) {
          return fail("sound " + std::to_string(shift) + (signedShift > 0 ? " samples late" : " samples early"));
        }
      }
    }
    fail("sound not found, " + std::to_string(FitAt(block, track, first).worst) + " away");
  }

  const ExactClip& clip_;
  const Truth& truth_;
  double errorSum_ = 0;
  double errorCount_ = 0;
  double step_ = 0;
};

FormatDescriptor AskedFormat(const ExactClip& clip, const Truth& truth) {
  FormatDescriptor format;
  // A frame carries the channels of every track, one track after another.
  int channels = truth.channels;
  for (const Truth& track : truth.laterTracks) channels += track.channels;
  if (clip.outputBits || clip.outputRate) format.audio = {channels, truth.sampleRate, clip.outputBits};
  return format;
}

}  // namespace

Path MasterOf(const ExactClip& clip) {
  std::ostringstream arguments;
  if (clip.width > 0) {
    arguments << "-f lavfi -i "
              << Quote(NumberedVideoSource(clip.width, clip.height, clip.rate) +
                       ",trim=end_frame=" + std::to_string(clip.frames) + ",format=yuv420p")
              << " ";
  }
  arguments << "-f lavfi -i " << Quote(NoiseSource(clip)) << " ";
  const std::string pcm = clip.sampleFormat == "flt" ? "pcm_f32le" : "pcm_" + clip.sampleFormat + "le";
  if (clip.width > 0) {
    arguments << "-c:v ffv1 -c:a " << pcm;
    return MakeWithFfmpeg("master.nut", arguments.str());
  }
  arguments << "-c:a " << pcm;
  return MakeWithFfmpeg("master.wav", arguments.str());
}

namespace {

/// What every route of one clip shares: the clip, its truth, where to open it, and the mismatches found so far.
class Routes {
 public:
  Routes(const ExactClip& clip, const Truth& truth, std::string source)
      : clip_(clip),
        truth_(truth),
        source_(std::move(source)),
        walk_(clip, truth),
        format_(AskedFormat(clip, truth)),
        count_(clip.width > 0 ? static_cast<int>(truth.numbers.size()) : 0) {}

  std::vector<Mismatch> Run() {
    if (clip_.routes & kForward) Forward();
    if (clip_.routes & kBackward && (count_ > 0 || clip_.routes & kFromBeyondTheEnd)) Backward();
    if (count_ > 0) {
      if (clip_.routes & kScattered) Scattered();
      if (clip_.routes & kByTime) ByTime();
      if (clip_.routes & kOlderModeStills) Stills(kPlayers[kOlderMode]);
      if (clip_.routes & kStills) {
        Stills(kPlayers[kAsItComes]);
        Stills(kPlayers[kThroughAServer]);
      }
      if (clip_.routes & kOlderModePlay) OlderModePlayFromTheOpen();
      for (const double rate : clip_.rates) {
        for (const Player& player : kPlayers) PlayAtRate(player, rate);
      }
    }
    walk_.CheckBias();
    return std::move(walk_.mismatches);
  }

 private:
  /// The ways in which the file object plays: as it comes, in its older mode, and reading through a server process.
  struct Player {
    std::string name;
    std::string options;
  };
  enum : size_t { kAsItComes, kOlderMode, kThroughAServer };
  inline static const Player kPlayers[] = {
      {"file object", ""}, {"older mode", "stravex=false "}, {"server", "external_process=true "}};

  void Fail(const std::string& route, int frame, const std::string& what) {
    walk_.mismatches.push_back({route, frame, what});
  }

  bool Open(Host& host, const std::string& route) {
    const HRESULT result = host.OpenReader(source_, clip_.openOptions);
    if (result != S_OK) Fail(route, -1, "open failed");
    return result == S_OK;
  }

  bool OpenPlayer(Host& host, const std::string& route, const std::string& options) {
    const HRESULT result = host.OpenPlayer(source_, options + clip_.openOptions);
    if (result != S_OK) Fail(route, -1, "open failed");
    return result == S_OK;
  }

  /// Three runs from the first frame to the last. Without pictures, the first tells how many blocks there are.
  void Forward() {
    for (int run = 1; run <= 3; ++run) {
      const std::string route = "forward " + std::to_string(run);
      Host host;
      if (!Open(host, route)) return;
      int index = 0;
      FrameTimeRecord last;
      for (Delivery delivery = host.AtIndexAs(format_, 0); delivery.result == S_OK;
           delivery = host.AtIndexAs(format_, -1)) {
        walk_.Check(route, index++, delivery, false, clip_.outputBits);
        last = delivery.Record();
        if (delivery.Record().flags & kFrameLast) break;
      }
      if (count_ == 0) count_ = index;
      if (index != count_) Fail(route, -1, "ended after " + std::to_string(index) + " frames");
      // The sound ends where its samples end, counted from its first sample's stamp, which may lie before the
      // source's start (Speex in Ogg stamps its encoder's delay there).
      const double stop = truth_.sourceStart + static_cast<double>(last.stop) / kSecond;
      if (clip_.width == 0 && std::llround((stop - truth_.soundStart) * truth_.sampleRate) <
                                  static_cast<int64_t>(truth_.sound.size() / truth_.channels) - 1) {
        Fail(route, -1, "sound ended at " + std::to_string(last.stop / kMillisecond) + " ms");
      }
    }
  }

  void Backward() {
    Host host;
    if (!Open(host, "backward")) return;
    const bool fromBeyond = clip_.routes & kFromBeyondTheEnd;
    const std::string hint = "reverse=true";
    Delivery delivery = host.AtIndexAs(format_, fromBeyond ? kBeyondTheEnd : count_ - 1, hint);
    // No frame has that index: the last one comes, with S_FALSE.
    if (fromBeyond && std::exchange(delivery.result, S_OK) != S_FALSE) {
      Fail("backward", -1, "from beyond the end without S_FALSE");
    }
    // Without pictures, the blocks are counted by the module.
    int index = count_ > 0 || clip_.width > 0 ? count_ - 1 : delivery.Record().timecode.frameIndex;
    for (FrameTimeRecord after;; --index) {
      walk_.Check("backward", index, delivery, delivery.Record().flags & kFrameReversed, clip_.outputBits);
      const FrameTimeRecord record = delivery.Record();
      if (!delivery.frame) break;
      if (clip_.width == 0 && after.stop > 0 && record.stop != after.start) {
        Fail("backward", index, "does not reach the block after it");
      }
      if (record.flags & kFrameLast || delivery.result != S_OK || index <= 0) break;
      after = record;
      delivery = host.AtIndexAs(format_, -1, hint);
    }
    if (delivery.frame && index != 0) Fail("backward", index, "marked last");
    if (delivery.frame && !(delivery.Record().flags & kFrameLast)) Fail("backward", index, "not marked last");
  }

  void Scattered() {
    Host host;
    if (!Open(host, "scattered")) return;
    std::vector<int> order = Range(0, count_);
    std::ranges::shuffle(order, std::minstd_rand(count_));
    for (const int index : order)
      walk_.Check("scattered", index, host.AtIndexAs(format_, index), false, clip_.outputBits);
  }

  /// Every picture once by time, at 10%, 50% and 90% of its own interval, in a shuffled order. Times count from the
  /// first picture.
  void EveryPictureByTime(const std::string& route, unsigned seed, const std::function<Delivery(double)>& at) {
    std::vector<int> order = Range(0, count_);
    std::minstd_rand random(count_ + seed);
    std::ranges::shuffle(order, random);
    const double origin = truth_.pictureStamps.front();
    for (const int index : order) {
      const double start = truth_.pictureStamps[index];
      // The first time asked for in a picture is the one that a seek goes to, which may lie frames into it.
      std::array fractions{0.1, 0.5, 0.9};
      std::ranges::shuffle(fractions, random);
      for (const double fraction : fractions) {
        walk_.Check(route, index, at(start + fraction * (truth_.pictureStops[index] - start) - origin), false, 0);
      }
    }
  }

  void ByTime() {
    Host host;
    if (Open(host, "by time")) EveryPictureByTime("by time", 1, [&](double time) { return host.AtTime(time); });
  }

  /// The file object's stills while it stands paused, which the older mode reaches by a seek each.
  void Stills(const Player& player) {
    Host host;
    const std::string route = player.name + "'s stills";
    if (OpenPlayer(host, route, player.options + "frameget_maxtime=20000 ")) {
      EveryPictureByTime(route, 2, [&](double time) { return host.Still(time); });
    }
  }

  /// Checks that `pushed` starts where the picture `index` of the truth starts, and stops where it stops, to the
  /// microsecond that FFmpeg's times come to. Records count from the first picture.
  void CheckTimes(const std::string& route, const Delivery& pushed, int index) {
    const auto at = static_cast<size_t>(std::min(index, static_cast<int>(truth_.pictureStamps.size()) - 1));
    const double origin = truth_.pictureStamps.front();
    const FrameTimeRecord record = pushed.Record();
    const auto off = [&](Time time, double truth) { return time - std::llround((truth - origin) * kSecond); };
    for (const auto& [what, by] : {std::pair{"starts ", off(record.start, truth_.pictureStamps[at])},
                                   std::pair{"stops ", off(record.stop, truth_.pictureStops[at])}}) {
      if (std::abs(by) > kSecond / 1'000'000) {
        std::ostringstream text;
        text << what << static_cast<double>(by) * 1e6 / kSecond << " us off";
        Fail(route, index, text.str());
      }
    }
  }

  /// The older mode's play from the open, which pushes each picture once with its own times.
  void OlderModePlayFromTheOpen() {
    Host host;
    const std::string route = "older mode's play";
    if (!OpenPlayer(host, route, kPlayers[kOlderMode].options) || host.player->Play() != S_OK) return;
    const std::vector<Delivery> pushed = host.receiver.TakeToEnd();
    for (size_t index = 0; index < pushed.size(); ++index) {
      walk_.Check(route, static_cast<int>(index), pushed[index], false, 0);
      const double start = truth_.pictureStamps.at(std::min(index, truth_.pictureStamps.size() - 1));
      const Time off = pushed[index].Record().start - std::llround((start - truth_.pictureStamps.front()) * kSecond);
      if (std::abs(off) > kSecond / 1'000'000) {
        std::ostringstream what;
        what << "starts " << static_cast<double>(off) * 1e6 / kSecond << " us off";
        Fail(route, static_cast<int>(index), what.str());
      }
    }
    if (std::cmp_not_equal(pushed.size(), count_))
      Fail(route, -1, "pushed " + std::to_string(pushed.size()) + " frames");
  }

  /// Play at `rate` from a position to the end in its direction: forwards from a picture a quarter of the way in,
  /// backwards from the last picture. Each frame must be the picture
  /// that PlayedPictures names, with its own times and sound (turned round backwards), and the flags that say how it
  /// follows the frame before.
  void PlayAtRate(const Player& player, double rate) {
    std::ostringstream name;
    name << player.name << "'s play at " << rate;
    const std::string route = name.str();
    const int first = rate < 0 ? count_ - 1 : count_ / 4;
    const std::vector<int> expected = PlayedPictures(first, count_, rate);
    Host host;
    if (!OpenPlayer(host, route, player.options + "out_point.mode=eof ")) return;
    const double origin = truth_.pictureStamps.front();
    const double start = truth_.pictureStamps[first];
    host.player->SetRate(rate);
    const double position = start + 0.25 * (truth_.pictureStops[first] - start);
    host.player->SetPosition(position - origin, 0);
    if (host.player->Play() != S_OK) return Fail(route, -1, "does not play");
    const std::vector<Delivery> pushed = host.receiver.TakeToEnd();
    for (size_t frame = 0; frame < std::min(pushed.size(), expected.size()); ++frame) {
      const int index = expected[frame];
      const uint32_t flags = pushed[frame].Record().flags;
      walk_.Check(route, index, pushed[frame], flags & kFrameReversed, 0);
      CheckTimes(route, pushed[frame], index);
      if (((flags & kFrameReversed) != 0) != (rate < 0)) Fail(route, index, rate < 0 ? "not reversed" : "reversed");
      const bool follows = frame > 0 && index == expected[frame - 1] + (rate < 0 ? -1 : 1);
      if (((flags & kFrameDiscontinuity) != 0) == follows) {
        Fail(route, index, follows ? "discontinuity where it follows" : "no discontinuity where it jumps");
      }
      if (((flags & kFrameLast) != 0) != (frame + 1 == expected.size())) {
        Fail(route, index, flags & kFrameLast ? "marked last" : "not marked last");
      }
    }
    if (pushed.size() != expected.size()) {
      std::ostringstream what;
      what << "pushed " << pushed.size() << " frames, not " << expected.size() << ":";
      for (const Delivery& each : pushed) what << " " << each.Number();
      Fail(route, -1, what.str());
    }
  }

  const ExactClip& clip_;
  const Truth& truth_;
  const std::string source_;
  Walk walk_;
  const FormatDescriptor format_;
  int count_;
};

}  // namespace

std::vector<int> PlayedPictures(int first, int count, double rate) {
  constexpr double kMaxForwardRate = 4;  // The default of file.max_forward_rate.
  const int step = rate > 0 && rate <= kMaxForwardRate ? 1 : std::max(1, static_cast<int>(std::lround(std::abs(rate))));
  const int end = rate < 0 ? 0 : count - 1;
  std::vector<int> pictures;
  for (int index = first; index >= 0 && index < count; index += rate < 0 ? -step : step) pictures.push_back(index);
  if (!pictures.empty() && pictures.back() != end) pictures.push_back(end);
  return pictures;
}

std::vector<Mismatch> CheckExactness(const ExactClip& clip) {
  const Path file = MakeWithCommand(clip.name, Replaced(clip.command, "{master}", Quote(MasterOf(clip).string())));
  Truth truth = TruthOf(file, clip);
  if (clip.outputRate) Resample(truth, clip.outputRate);
  std::optional<HttpServer> server;
  if (clip.overHttp) server.emplace(file.parent_path());
  return Routes(clip, truth, server ? server->Url(clip.name) : file.string()).Run();
}

void PrintTo(const ExactClip& clip, std::ostream* out) { *out << clip.name; }

std::string Describe(const std::vector<Mismatch>& mismatches, size_t lines) {
  std::ostringstream text;
  for (size_t i = 0; i < std::min(lines, mismatches.size()); ++i) {
    const Mismatch& each = mismatches[i];
    text << each.route << (each.frame >= 0 ? " frame " + std::to_string(each.frame) : "") << ": " << each.what << "\n";
  }
  if (mismatches.size() > lines) text << "and " << mismatches.size() - lines << " more\n";
  return text.str();
}

}  // namespace drevo::test
