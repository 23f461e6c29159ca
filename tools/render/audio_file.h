// Audio and state files: reading the input, choosing the output format, and
// writing every result through a temporary file so that a failed run leaves
// nothing behind.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render {

// Stereo frames for the render; mono material feeds both sides.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual int64_t frames() const = 0;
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
  double sampleRate() const override { return info_.samplerate; }
  int format() const override { return info_.format; }
  int channels() const { return info_.channels; }
  int64_t read(float* left, float* right, int64_t count) override;

 private:
  void close();

  std::string path_;
  SNDFILE* file_ = nullptr;
  int fd_ = -1;  // a pipe's or a device's, which a signal can end the reads of
  SF_INFO info_{};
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

// A file created under a temporary name in the destination's folder and
// renamed over the destination by commit(); removed if never committed. The
// destination "-" is standard output: commit() sends the finished file there.
class PendingFile {
 public:
  explicit PendingFile(const std::string& destination);  // throws Failure (kExitOutput)
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  // Throws Failure (kExitOutput) with the system's reason, Interrupted.
  void commit();

 private:
  void sendToStandardOutput();

  std::string destination_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

class OutputFile {
 public:
  // Throws Failure (kExitOutput).
  OutputFile(const std::string& path, double rate, int format);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const float* left, const float* right, int64_t count);
  void commit();

 private:
  std::string path_;
  PendingFile pending_;
  SNDFILE* file_ = nullptr;
  std::vector<float> interleaved_;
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

// Throws Failure (kExitOutput) when output names the same file as input.
void refuseToOverwrite(const std::string& input, const std::string& output);

// DIR/NAME for an input of a batch: its name, with the extension --format
// names when one is given.
std::string batchOutputPath(const std::string& folder, const std::string& input, const std::string& formatOption);

// A preset or state file, at most 1 MiB; what names it in messages ("state
// file"). Throws Failure (kExitInput) with the reason, Interrupted.
std::vector<uint8_t> readSettingFile(const std::string& path, const std::string& what);
// Written now, in place only once the caller commits; what names the file in
// messages ("state file"). Throws Failure (kExitOutput).
std::unique_ptr<PendingFile> stageFile(const std::string& path, const void* data, std::size_t size,
                                       const std::string& what);

}  // namespace render
