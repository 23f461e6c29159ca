// Opens arbitrary bytes as kelvane-render's input file and reads them to the
// end in blocks of changing size: the reader refuses only with its own
// errors, gives mono on both sides, never more frames than the header gives
// and never a claim below what it reads, and stops where the data does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/render/audio_file.h"
#include "tools/render/failure.h"

namespace {

// Block sizes as the render asks for them: up to a block, cut at freeze events.
constexpr int64_t kBlockSizes[] = {128, 1, 4096, 37, 65536};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The tool reads paths: the bytes become a file in memory, opened by name.
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  try {
    render::InputFile input("/proc/self/fd/" + std::to_string(fd));
    if (input.channels() < 1 || input.channels() > 2 || input.sampleRate() <= 0.0) std::abort();
    if (input.frames() < 0 || input.headerFrames() < input.frames()) std::abort();
    std::vector<float> left(65536), right(65536);
    int64_t total = 0;
    for (std::size_t k = 0;; ++k) {
      const int64_t want = kBlockSizes[k % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
      const int64_t got = input.read(left.data(), right.data(), want);
      if (got < 0 || got > want) std::abort();
      if (input.channels() == 1 && std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got) * sizeof(float)) != 0) {
        std::abort();
      }
      total += got;
      if (total > input.frames()) std::abort();
      if (got < want) break;
    }
  } catch (const render::Failure&) {
  }
  close(fd);
  return 0;
}
