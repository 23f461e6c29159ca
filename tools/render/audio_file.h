// Audio and state files: reading the input, choosing the output format, and
// writing every result through a temporary file so that a failed run leaves
// nothing behind.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/render/dither.h"

namespace render {

class EndsOnInterrupt;

// Stereo frames for the render; mono material feeds both sides.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // As the header gives them; read() may end sooner, where the data does.
  virtual int64_t frames() const = 0;
  // What the header claims, where the reader has already cut frames() to the
  // data that is there.
  virtual int64_t headerFrames() const { return frames(); }
  virtual double sampleRate() const = 0;
  // The libsndfile format the material came in, 0 when it came from no file.
  virtual int format() const = 0;
  // Returns the frames read, fewer than asked only at the end.
  virtual int64_t read(float* left, float* right, int64_t count) = 0;
};

class InputFile : public AudioSource {
 public:
  // Throws Failure (kExitInput).
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int64_t frames() const override { return info_.frames; }
  int64_t headerFrames() const override { return headerFrames_; }
  double sampleRate() const override { return info_.samplerate; }
  int format() const override { return info_.format; }
  int channels() const { return info_.channels; }
  int64_t read(float* left, float* right, int64_t count) override;

 private:
  void close();

  std::string path_;
  SNDFILE* file_ = nullptr;
  int fd_ = -1;  // a pipe's or a device's, which a signal can end the reads of
  std::unique_ptr<EndsOnInterrupt> ends_;
  SF_INFO info_{};
  int64_t headerFrames_ = 0;
  std::vector<float> interleaved_;
};

class MemorySource : public AudioSource {
 public:
  MemorySource(std::vector<float> left, std::vector<float> right, double rate);
  int64_t frames() const override { return static_cast<int64_t>(left_.size()); }
  double sampleRate() const override { return rate_; }
  int format() const override { return 0; }
  int64_t read(float* left, float* right, int64_t count) override;

 private:
  std::vector<float> left_;
  std::vector<float> right_;
  double rate_;
  std::size_t position_ = 0;
};

// What an output holds: a terminal takes text, never binary data.
enum class Content { kBinary, kText };

// One output of a run, put in place by commit() and left out entirely if it
// is never committed. A regular file or a new name (through its symbolic
// links, so that a link keeps pointing at the result) is written under a
// temporary name in the folder it is in and renamed over it. Standard output
// ("-"), a character device, a pipe or a socket is never replaced: the file
// is made aside, as their data cannot be rewound to fill in a header's
// lengths, and commit() copies it in. A terminal (for binary content), a
// block device and a folder are refused.
class PendingFile {
 public:
  PendingFile(const std::string& destination, Content content);  // throws Failure (kExitOutput)
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  // Throws Failure (kExitOutput) with the system's reason, Interrupted.
  void commit();

 private:
  int openNode() const;
  void copyIntoNode();

  std::string destination_;  // as given, for messages
  std::string target_;       // with its links followed: what is replaced or written into
  mode_t nodeType_ = 0;      // S_IFCHR, S_IFIFO or S_IFSOCK (S_IFIFO for standard output); 0: a regular file
  std::string temporary_;    // empty once it is unlinked
  int fd_ = -1;
  bool committed_ = false;
};

class FloatWav;

// The render's output file. Integer encodings of 24 bits or fewer are
// rounded with TPDF dither unless dither is off; no file holds the time it
// was written (libsndfile's PEAK chunk is left out), so that a render gives
// the same bytes every time. Float WAV gets the fmt chunk with its extension
// size that sox expects.
class OutputFile {
 public:
  // Throws Failure (kExitOutput).
  OutputFile(const std::string& path, double rate, int format, bool dither);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const float* left, const float* right, int64_t count);
  void commit();

 private:
  std::string path_;
  PendingFile pending_;
  SNDFILE* file_ = nullptr;
  std::unique_ptr<FloatWav> floatWav_;
  std::unique_ptr<Quantizer> quantizer_;
  std::vector<float> interleaved_;
  std::vector<int> quantized_;
};

// --format, else the output's extension (WAV for standard output), else
// the input's format when OUT has no extension, else 32-bit float WAV.
// Throws Failure: kExitUsage for an unknown format name, kExitOutput for an
// unknown extension or a combination libsndfile cannot write.
int chooseOutputFormat(const std::string& formatOption, const std::string& outputPath, int inputFormat,
                       double rate);
std::string formatName(int format);
// The names --format accepts, for the help text.
std::string formatNames();

// DIR/NAME for an input of a batch: its name, with the extension --format
// names when one is given.
std::string batchOutputPath(const std::string& folder, const std::string& input, const std::string& formatOption);

// A preset or state file, at most 1 MiB; what names it in messages ("state
// file"). Throws Failure (kExitInput) with the reason, Interrupted.
std::vector<uint8_t> readSettingFile(const std::string& path, const std::string& what);
// Written now, in place only once the caller commits; what names the file in
// messages ("state file"). Throws Failure (kExitOutput).
std::unique_ptr<PendingFile> stageFile(const std::string& path, const void* data, std::size_t size,
                                       const std::string& what, Content content);

}  // namespace render
