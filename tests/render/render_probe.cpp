// Test helper for the render tool: makes input files and measures outputs,
// so that the tests never need stored audio.
//   render_probe gen OUT RATE CHANNELS SECONDS TONE_UNTIL [wav16|wavfloat|flac|aiff|rf64]
//   render_probe claim FILE.flac FRAMES      the header claims FRAMES, whatever follows
//   render_probe rms FILE FROM TO        louder channel's RMS in dBFS
//   render_probe diff A B FROM TO        RMS of A - B in dBFS, louder channel
//   render_probe info FILE               RATE CHANNELS FRAMES CONTAINER:ENCODING
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kToneHz = 330.0;
constexpr double kToneAmplitude = 0.25;
constexpr double kFadeSeconds = 0.01;
// Stands in for the logarithm of zero, so digital silence prints as a finite number that scripts
// can compare.
constexpr double kSilentDb = -200.0;

struct Audio {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
  // The check on channels keeps a default-constructed Audio from dividing by zero.
  int64_t frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// Ends the process with status 2. Since it never returns, callers go on after a check without
// handling the failure themselves.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "render_probe: %s\n", message.c_str());
  std::exit(2);
}

// Reads the whole file into memory as interleaved floats. Every failure ends the process, so a
// returned Audio is complete and infoOut is written only after a full read.
Audio load(const std::string& path, SF_INFO* infoOut = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) die("cannot read " + path + ": " + sf_strerror(nullptr));
  Audio audio;
  audio.rate = info.samplerate;
  audio.channels = info.channels;
  audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  // Counts frames, not samples, so it is compared with info.frames. A header that promises more
  // frames than can be read ends in the short-read error.
  const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  if (got != info.frames) die("short read from " + path);
  if (infoOut != nullptr) *infoOut = info;
  return audio;
}

// A full-scale value of 1.0 is 0 dB; a steady sine of amplitude 0.25 has an RMS of about 0.177 and
// gives about -15.05 dB.
double toDb(double rms) { return rms > 0.0 ? 20.0 * std::log10(rms) : kSilentDb; }

// The louder channel's RMS over [from, to) seconds of a (or of a - b).
double windowRms(const Audio& a, const Audio* b, double from, double to) {
  // Both ends are rounded to whole frames and clamped to the file, so a window that runs past the
  // end measures only what exists.
  const int64_t first = std::max<int64_t>(0, std::llround(from * a.rate));
  const int64_t last = std::min<int64_t>(a.frames(), std::llround(to * a.rate));
  // Also guarantees that the division by last - first below is never by zero.
  if (last <= first) die("empty window");
  // Equal rate and channel count make index k mean the same instant and channel in both files. The
  // lengths may differ as long as b reaches the end of the window.
  if (b != nullptr && (b->rate != a.rate || b->channels != a.channels || b->frames() < last)) {
    die("files do not match over the window");
  }
  double loudest = 0.0;
  for (int c = 0; c < a.channels; ++c) {
    double sum = 0.0;
    for (int64_t i = first; i < last; ++i) {
      const auto k = static_cast<std::size_t>(i * a.channels + c);
      const double v = a.samples[k] - (b != nullptr ? b->samples[k] : 0.0f);
      sum += v * v;
    }
    loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(last - first)));
  }
  return toDb(loudest);
}

// Writes a 330 Hz tone that lasts until toneUntil, the same on each channel, followed by silence
// up to the full length. The encoding name is checked before the file is opened, so an unknown one
// leaves no file behind.
int generate(const std::string& path, int rate, int channels, double seconds, double toneUntil,
             const std::string& encoding) {
  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (encoding == "wavfloat") format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  else if (encoding == "flac") format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  else if (encoding == "aiff") format = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
  else if (encoding == "rf64") format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  else if (encoding != "wav16") die("unknown encoding " + encoding);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) die("cannot write " + path + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<int64_t>(std::llround(seconds * rate));
  // Zeroed from the start, so leaving the loop at toneUntil is all it takes to make the silent
  // tail.
  std::vector<float> samples(static_cast<std::size_t>(frames * channels), 0.0f);
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    if (t >= toneUntil) break;
    // Short raised-cosine edges keep the tone free of clicks.
    const double edge = std::min({1.0, t / kFadeSeconds, (toneUntil - t) / kFadeSeconds});
    // Maps edge 0 to 0, 0.5 to 0.5 and 1 to 1 with a flat slope at both ends; 5 ms into the tone
    // the gain is one half.
    const double fade = 0.5 - 0.5 * std::cos(3.141592653589793 * edge);
    const double v = kToneAmplitude * fade * std::sin(2.0 * 3.141592653589793 * kToneHz * t);
    for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(v);
  }
  // The result is kept until the file is closed, so the handle is released on failure too.
  const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
  sf_close(file);
  if (!ok) die("cannot write " + path);
  return 0;
}

// The type and subtype masks split libsndfile's format word, giving for example "flac:16" or
// "wav:float". Either half reads "other" when it is not listed.
std::string formatName(int format) {
  std::string container = "other";
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: container = "wav"; break;
    case SF_FORMAT_FLAC: container = "flac"; break;
    case SF_FORMAT_AIFF: container = "aiff"; break;
    case SF_FORMAT_RF64: container = "rf64"; break;
    default: break;
  }
  std::string encoding = "other";
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: encoding = "16"; break;
    case SF_FORMAT_PCM_24: encoding = "24"; break;
    case SF_FORMAT_FLOAT: encoding = "float"; break;
    default: break;
  }
  return container + ":" + encoding;
}

// FLAC's STREAMINFO holds the total of frames in 36 bits: the low 4 bits of
// byte 21 of the file and bytes 22 to 25, big-endian.
int claim(const std::string& path, uint64_t frames) {
  constexpr long kTotalAt = 21;
  // A larger total would lose its top bits in the masking below and claim a wrong number without
  // notice.
  if (frames >= (uint64_t{1} << 36)) die("a FLAC header holds at most 2^36 - 1 frames");
  // Opens an existing file for update without truncating it, so the bytes around the total stay as
  // they are.
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) die("cannot open " + path);
  unsigned char bytes[5];
  char magic[4];
  const bool ok = std::fread(magic, 1, 4, file) == 4 && std::string(magic, 4) == "fLaC" &&
                  std::fseek(file, kTotalAt, SEEK_SET) == 0 && std::fread(bytes, 1, 5, file) == 5;
  if (!ok) die(path + " is not a FLAC file");
  // The upper four bits belong to the neighbouring field and are kept. A total of 0x123456789 puts
  // 1 in the low half here and 23 45 67 89 in the next four bytes.
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0xF0u) | ((frames >> 32) & 0x0Fu));
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<unsigned char>(frames >> (24 - 8 * i));
  // The seek is needed twice over: the read has moved the position five bytes on, and C requires
  // repositioning between reading and writing on one stream.
  const bool written = std::fseek(file, kTotalAt, SEEK_SET) == 0 && std::fwrite(bytes, 1, 5, file) == 5;
  // fclose comes first so that it runs even after a failed write; it also reports errors that
  // appear only when the buffer is flushed.
  if (std::fclose(file) != 0 || !written) die("cannot write " + path);
  return 0;
}

// Accepts the text only if strtod consumes all of it, so "12x" and an empty argument are refused
// while "1e6" passes.
double number(const char* text) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') die(std::string("not a number: ") + text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // argc includes the program and the command: 7 is the five required values, 8 adds the encoding.
  if (command == "gen" && (argc == 7 || argc == 8)) {
    return generate(argv[2], static_cast<int>(number(argv[3])), static_cast<int>(number(argv[4])), number(argv[5]),
                    number(argv[6]), argc == 8 ? argv[7] : "wav16");
  }
  // The count passes through a double, which is exact for whole numbers up to 2^53, well above the
  // 36-bit limit.
  if (command == "claim" && argc == 4) return claim(argv[2], static_cast<uint64_t>(number(argv[3])));
  if (command == "rms" && argc == 5) {
    const Audio a = load(argv[2]);
    std::printf("%.3f\n", windowRms(a, nullptr, number(argv[3]), number(argv[4])));
    return 0;
  }
  if (command == "diff" && argc == 6) {
    const Audio a = load(argv[2]);
    const Audio b = load(argv[3]);
    std::printf("%.3f\n", windowRms(a, &b, number(argv[4]), number(argv[5])));
    return 0;
  }
  if (command == "info" && argc == 3) {
    SF_INFO info{};
    // Loads all samples and not just the header, so info fails on a file that is shorter than it
    // claims.
    load(argv[2], &info);
    std::printf("%d %d %lld %s\n", info.samplerate, info.channels, static_cast<long long>(info.frames),
                formatName(info.format).c_str());
    return 0;
  }
  // Reached by an unknown command and by a known one with the wrong number of arguments.
  die("usage: render_probe gen|claim|rms|diff|info ...");
}
