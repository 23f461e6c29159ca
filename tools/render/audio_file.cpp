/*
 * Carries audio and small data files between disk, pipes, devices and memory, and picks the
 * libsndfile format a result is written in. On the way in, InputFile checks the material once and
 * then hands out separate left and right floats, as MemorySource does from vectors. On the way
 * out, OutputFile interleaves both sides and passes them to FloatWav or to libsndfile, and either
 * one writes to the descriptor of a PendingFile. Nothing reaches the destination before commit(),
 * which must follow the last write because it completes the header before the file is renamed or
 * copied into place.
 */
#include "tools/render/audio_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/render/failure.h"
#include "tools/render/interrupt.h"
#include "tools/render/paths.h"

namespace render {
namespace {

// One row per container that can be named or recognised. Unused extension slots are nullptr and
// are skipped by the searches, but slot 0 must be filled: batchOutputPath() appends it without a
// check.
struct Container {
  const char* name;
  int major;
  const char* extensions[3];
  int defaultSubtype;
};

// The "wav" row must stay, as chooseOutputFormat() dereferences its lookup without a test. The
// order of the rows is the order in which messages and the help text list them.
const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, {"wav", nullptr, nullptr}, SF_FORMAT_FLOAT},
    {"flac", SF_FORMAT_FLAC, {"flac", nullptr, nullptr}, SF_FORMAT_PCM_24},
    {"aiff", SF_FORMAT_AIFF, {"aiff", "aif", "aifc"}, SF_FORMAT_PCM_24},
    {"caf", SF_FORMAT_CAF, {"caf", nullptr, nullptr}, SF_FORMAT_FLOAT},
    {"w64", SF_FORMAT_W64, {"w64", nullptr, nullptr}, SF_FORMAT_FLOAT},
    {"rf64", SF_FORMAT_RF64, {"rf64", nullptr, nullptr}, SF_FORMAT_FLOAT},
    {"au", SF_FORMAT_AU, {"au", "snd", nullptr}, SF_FORMAT_FLOAT},
    {"ogg", SF_FORMAT_OGG, {"ogg", "oga", nullptr}, SF_FORMAT_VORBIS},
    {"mp3", SF_FORMAT_MPEG, {"mp3", nullptr, nullptr}, SF_FORMAT_MPEG_LAYER_III},
};

struct Encoding {
  const char* name;
  int subtype;
};

// formatNames() lists the first five entries by position, so the order matters: "vorbis" is
// accepted after the colon but, being sixth, is not advertised.
const Encoding kEncodings[] = {
    {"16", SF_FORMAT_PCM_16},   {"24", SF_FORMAT_PCM_24},      {"32", SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_FLOAT}, {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS},
};

// Frames asked of libsndfile at a time, which holds the interleaved buffer of InputFile to 8192
// floats for stereo, whatever count the caller passes.
constexpr int64_t kReadChunk = 4096;
// libsndfile's own log buffer is 16 KiB.
constexpr std::size_t kLogSize = 16384;
// A preset or a state is a few hundred bytes; a file beyond this is not one.
constexpr std::size_t kMaxSettingFileBytes = std::size_t{1} << 20;

// Reads errno at the moment of the call. Code that has to close something first saves errno
// beforehand and uses strerror() itself, as openNode() does.
std::string systemError() { return std::strerror(errno); }

// The match is exact and case-sensitive, so "WAV" gives nullptr, unlike an extension, which is
// lowered before it is compared.
const Container* containerByName(const std::string& name) {
  for (const Container& c : kContainers) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Lower case, without the dot; empty when the name has none.
std::string extensionOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // The last test drops names that merely begin with a dot. Without a slash, npos + 1 wraps to 0,
  // so ".wav" (dot at 0) is caught by the same comparison as "/x/.wav". The middle test keeps a
  // dot in a folder from counting: "a.b/take" has its dot at 1, before the slash at 3.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return {};
  std::string extension = path.substr(dot + 1);
  // tolower() is undefined for negative values other than EOF, which a plain char above 127 can
  // be; hence the detour through unsigned char.
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return extension;
}

std::string extensionNames() {
  std::string names;
  for (const Container& c : kContainers) {
    for (const char* e : c.extensions) {
      if (e != nullptr) names += std::string(names.empty() ? "." : ", .") + e;
    }
  }
  return names;
}

const Container* containerByExtension(const std::string& path) {
  const std::string extension = extensionOf(path);
  if (extension.empty()) return nullptr;
  for (const Container& c : kContainers) {
    for (const char* e : c.extensions) {
      if (e != nullptr && extension == e) return &c;
    }
  }
  return nullptr;
}

// Asks libsndfile whether the combination can be written in stereo, the one channel layout
// OutputFile produces. The rate is cut to a whole number just as OutputFile cuts it, so both judge
// the same value.
bool writable(int format, double rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = format;
  return sf_format_check(&info) != 0;
}

// Bytes per sample of the plain encodings; 0 for compressed ones.
int sampleBytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

// Where a header claims more data than the file holds, libsndfile reads
// only what is there for WAV, AIFF and RF64, and says in its log what the
// header claimed; 0 when it says nothing of the kind.
int64_t claimedInLog(SNDFILE* file, const SF_INFO& info) {
  // The buffer starts zeroed, and the string made from it ends at the first zero byte, so an empty
  // log becomes an empty text in which none of the searches below succeeds.
  std::vector<char> log(kLogSize, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  const std::string text(log.data());
  long long first = 0, second = 0;
  // WAV: "data : 352800 (should be 99956)", in bytes.
  const std::size_t data = text.find("\ndata : ");
  // Both numbers have to parse and the claimed one has to be larger; a data line without the
  // "should be" part gives a single match and falls through to the other patterns.
  if (data != std::string::npos && std::sscanf(text.c_str() + data, "\ndata : %lld (should be %lld)", &first, &second) == 2 &&
      second > 0 && first > second) {
    const int width = sampleBytes(info.format);
    // In 16-bit stereo a frame takes 2 * 2 = 4 bytes, so a claim of 352800 bytes means 88200
    // frames, while the 99956 bytes present hold 24989.
    if (width > 0) return first / (width * info.channels);
    // Compressed data has no fixed frame size, so the frames found are scaled by the ratio of
    // claimed to present bytes: 1000 frames with twice the bytes claimed gives 2000.
    return static_cast<int64_t>(static_cast<double>(info.frames) * static_cast<double>(first) / static_cast<double>(second));
  }
  // AIFF: "Frame count read from 'COMM' chunk (88200) not equal to ...".
  const std::size_t comm = text.find("from 'COMM' chunk (");
  if (comm != std::string::npos && std::sscanf(text.c_str() + comm, "from 'COMM' chunk (%lld)", &first) == 1) return first;
  // RF64: the frames of its "ds64" chunk (the complaint about them that
  // follows prints 0 on 32-bit targets).
  const std::size_t ds64 = text.find("\nds64 : ");
  // The search for "Frames" starts at the ds64 line, and is skipped without one, so that a frame
  // count logged for something else is not taken for the claim.
  const std::size_t count = ds64 == std::string::npos ? ds64 : text.find("Frames", ds64);
  if (count != std::string::npos && std::sscanf(text.c_str() + count, "Frames : %lld", &first) == 1) return first;
  return 0;
}

}  // namespace

// The destructor does not run for an object whose constructor throws, so each failure after
// something has been opened calls close() by hand before it throws.
InputFile::InputFile(const std::string& path) : path_(path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw Failure(kExitInput, "cannot open input " + path + ": " + systemError());
  if (S_ISDIR(st.st_mode)) throw Failure(kExitInput, "cannot read input " + path + ": it is a folder");
  if (S_ISREG(st.st_mode)) {
    // Here libsndfile owns the descriptor and fd_ stays -1, which is how close() knows there is
    // nothing more to close.
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
  } else {
    // A pipe or a device can keep a read waiting, and libsndfile retries a
    // read that a signal interrupts: it reads a descriptor of ours, whose
    // reads the signal handler can end.
    do {
      stopIfInterrupted();
      fd_ = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw Failure(kExitInput, "cannot open input " + path + ": " + systemError());
    ends_ = std::make_unique<EndsOnInterrupt>(fd_, EndsOnInterrupt::kReads);
    // A signal may have come after open() but before ends_ was in place to end the reads. Without
    // this second look, sf_open_fd() could then wait on a silent pipe.
    if (interrupted()) {
      close();
      throw Interrupted();
    }
    // SF_FALSE leaves the descriptor ours to close, which close() does after libsndfile has let go
    // of it.
    file_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
  }
  if (file_ == nullptr) {
    // The reason is fetched before close(), which makes further libsndfile calls. After it,
    // stopIfInterrupted() has its turn before the Failure, since a read cut off by a signal also
    // looks like an unreadable file.
    const std::string why = sf_strerror(nullptr);
    close();
    stopIfInterrupted();
    throw Failure(kExitInput, "cannot read input " + path + ": " + why);
  }
  if (info_.channels != 1 && info_.channels != 2) {
    const int channels = info_.channels;
    close();
    throw Failure(kExitInput, "input " + path + " has " + std::to_string(channels) +
                                  " channels; only mono and stereo files are supported");
  }
  if (info_.samplerate <= 0) {
    close();
    throw Failure(kExitInput, "input " + path + " has no usable sample rate");
  }
  // claimedInLog() gives 0 when the log holds no claim, so the larger of the two is the plain
  // frame count for an intact file and the header's claim for a truncated one.
  headerFrames_ = std::max<int64_t>(info_.frames, claimedInLog(file_, info_));
}

InputFile::~InputFile() { close(); }

// Can be called repeatedly, as each handle is reset once released. The order matters: libsndfile
// stops using the descriptor first, then ends_ lets go of it, and only then is it closed, because
// its number may be reused right away. The leading :: is needed since the member function hides
// the system call.
void InputFile::close() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  ends_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Fills both sides in blocks: a count of 10000 is read as 4096, 4096 and 1808 frames. left and
// right need room for count values. A result below count means the data ended or libsndfile
// stopped delivering; the two are not told apart.
int64_t InputFile::read(float* left, float* right, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const int64_t want = std::min(kReadChunk, count - done);
    interleaved_.resize(static_cast<std::size_t>(want * info_.channels));
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), want);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      const float l = interleaved_[static_cast<std::size_t>(i * info_.channels)];
      left[done + i] = l;
      // The interleaved index is i * channels, so for mono the same sample goes to both sides and
      // for stereo the odd positions go to the right.
      right[done + i] = info_.channels == 2 ? interleaved_[static_cast<std::size_t>(i * 2 + 1)] : l;
    }
    done += got;
    if (got < want) break;
  }
  return done;
}

// The length is taken from left alone, both in frames() and in read(), so right must hold at least
// as many samples.
MemorySource::MemorySource(std::vector<float> left, std::vector<float> right, double rate)
    : left_(std::move(left)), right_(std::move(right)), rate_(rate) {}

int64_t MemorySource::read(float* left, float* right, int64_t count) {
  // position_ never passes the size, so the subtraction cannot wrap; at the end it gives 0 and
  // nothing is copied. count must not be negative, as the cast would turn it into a huge number.
  const auto n = std::min(static_cast<std::size_t>(count), left_.size() - position_);
  std::copy_n(left_.begin() + static_cast<std::ptrdiff_t>(position_), n, left);
  std::copy_n(right_.begin() + static_cast<std::ptrdiff_t>(position_), n, right);
  position_ += n;
  return static_cast<int64_t>(n);
}

namespace {

// Why no file can be made in an existing folder. Creating one in a virtual
// file system such as /proc fails with "No such file or directory", which
// would send the user looking for a folder that is there.
std::string creationError(const std::string& folder, int error) {
  struct stat st {};
  // error is passed in rather than read from errno because the calls made here may overwrite it.
  // Other errors, and a folder that is really absent, keep the system's own text.
  if (error == ENOENT && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    struct statvfs vfs {};
    // A read-only mount is checked first, as it has a plain system message of its own; the type
    // number is the fallback.
    if (statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) return std::strerror(EROFS);
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) == 0) {
      char type[16];
      std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(fs.f_type));
      return std::string("it is on a virtual file system (type ") + type + ") that takes no new files";
    }
  }
  return std::strerror(error);
}

// Everything, or an error naming what was written. Returns the bytes
// written: fewer only when a signal came.
std::size_t writeAll(int fd, const void* data, std::size_t size, const std::string& what) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    // A write blocked on a pipe or a device returns early when a signal comes.
    if (interrupted()) break;
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      // After a signal the descriptor may be a broken pipe in its place.
      if (interrupted()) break;
      // EINTR without an interrupt recorded comes from an unrelated signal: nothing was written,
      // so the same bytes are tried again.
      if (errno == EINTR) continue;
      throw Failure(kExitOutput, "cannot write " + what + ": " + systemError());
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the temporary's path would start at the root
  // folder.
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// "." + name + ".XXXXXX" beside the file, with the name shortened as far as
// needed so that the temporary fits wherever the name itself does.
std::string temporaryBeside(const std::string& target, std::size_t nameMax) {
  // One character for the leading dot and seven for ".XXXXXX". With a limit of 255, a name keeps
  // at most its first 247 characters.
  constexpr std::size_t kAdded = 8;
  return folderOf(target) + "/." + baseOf(target).substr(0, nameMax - kAdded) + ".XXXXXX";
}

std::size_t longestName(const std::string& folder) {
  // pathconf() gives -1 both when there is no fixed limit and when the folder cannot be examined;
  // NAME_MAX stands in for either. A missing folder is then reported by mkstemp().
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Asked without waiting for a reader and without making it the controlling terminal.
bool isTerminal(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A device that cannot be opened counts as no terminal, which leaves the verdict to the access()
  // test that follows in PendingFile.
  if (fd < 0) return false;
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal;
}

// Expects a type already masked with S_IFMT, since permission bits would make each case miss.
const char* nodeName(mode_t type) {
  switch (type) {
    case S_IFCHR: return "character device";
    case S_IFIFO: return "pipe";
    case S_IFSOCK: return "socket";
    case S_IFBLK: return "block device";
    case S_IFDIR: return "folder";
    case S_IFLNK: return "symbolic link";
    default: return "file";
  }
}

}  // namespace

// Refuses what it can before the render starts, then opens the temporary that fd() hands out.
// nodeType_ settles the rest: 0 means rename over target_ at commit, anything else means copy into
// it.
PendingFile::PendingFile(const std::string& destination, Content content) : destination_(destination) {
  const std::string cannot = "cannot write " + destination + ": ";
  if (destination == "-") {
    if (content == Content::kBinary && isatty(STDOUT_FILENO) != 0) {
      throw Failure(kExitOutput, "standard output is a terminal; send it to a file or a program (... - | aplay)");
    }
    // Standard output is treated as a pipe whatever it is connected to, even a regular file, so
    // that it takes the copying path.
    nodeType_ = S_IFIFO;
  } else {
    target_ = followLinks(destination);
    struct stat st {};
    // A failing stat() is no error here: the name may simply be new. nodeType_ stays 0, and a
    // missing folder shows up when mkstemp() fails.
    if (stat(target_.c_str(), &st) == 0) {
      const mode_t type = st.st_mode & S_IFMT;
      if (type == S_IFDIR) throw Failure(kExitOutput, cannot + "it is a folder");
      if (type == S_IFBLK) throw Failure(kExitOutput, cannot + "it is a block device, which is never written");
      if (type == S_IFCHR || type == S_IFIFO || type == S_IFSOCK) {
        if (type == S_IFCHR && content == Content::kBinary && isTerminal(target_)) {
          throw Failure(kExitOutput, cannot + "it is a terminal; give a file, or - and a program (- | aplay)");
        }
        // Asked now so that a missing permission is reported before the render and not after it;
        // the node itself is opened only in commit().
        if (access(target_.c_str(), W_OK) != 0) throw Failure(kExitOutput, cannot + systemError());
        nodeType_ = type;
      }
    }
  }
  if (nodeType_ != 0) {
    // Its headers hold lengths, which a pipe or a device cannot be rewound
    // to fill in: the file is made aside and copied in once it is complete.
    temporary_ = temporaryFolder() + "/kelvane-render.XXXXXX";
  } else {
    const std::size_t nameMax = longestName(folderOf(target_));
    // The temporary's name is shortened to fit, so mkstemp() would succeed for an overlong target
    // and the rename would fail only once the render was done.
    if (baseOf(target_).size() > nameMax) throw Failure(kExitOutput, cannot + std::strerror(ENAMETOOLONG));
    temporary_ = temporaryBeside(target_, nameMax);
  }
  // mkstemp() overwrites the six X characters in place, so it needs a writable, zero-terminated
  // copy of the template.
  std::vector<char> name(temporary_.begin(), temporary_.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    // Saved at once, as building the folder name and the message may change errno.
    const int error = errno;
    const std::string folder = folderOf(temporary_);
    if (nodeType_ != 0) throw Failure(kExitOutput, "cannot make a temporary file in " + folder + ": " + std::strerror(error));
    throw Failure(kExitOutput, "cannot create " + destination + " in " + folder + ": " + creationError(folder, error));
  }
  temporary_ = name.data();
  if (nodeType_ != 0) {
    // The data lives on for as long as fd_ is open, and the system frees it even if the process is
    // killed. The emptied name tells the destructor that there is nothing to remove.
    unlink(temporary_.c_str());
    temporary_.clear();
    return;
  }
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back straight away. With the common mask
  // 022 the file gets 0666 & ~022 = 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

// Covers every way out without a successful commit: the named temporary is removed and the target
// keeps its former content.
PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void PendingFile::commit() {
  if (nodeType_ != 0) {
    copyIntoNode();
    return;
  }
  // The data is flushed before the rename, so that the final name does not come to stand for
  // content that is not yet on disk.
  const bool flushed = fsync(fd_) == 0;
  const bool closed = close(fd_) == 0;
  // Cleared even when close() failed, so that the destructor does not close a number that may
  // belong to another file by then.
  fd_ = -1;
  if (!flushed || !closed) throw Failure(kExitOutput, "cannot write " + destination_ + ": " + systemError());
  // Only a regular file is ever replaced, also when the path changed while the render ran.
  struct stat st {};
  // lstat() rather than stat(), so that a symbolic link put there in the meantime is seen as a
  // link and not followed. A target that does not exist passes, being a new file.
  if (lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw Failure(kExitOutput, "cannot write " + destination_ + ": it became a " + nodeName(st.st_mode & S_IFMT) +
                                   " during the render and is left as it is");
  }
  // The temporary sits in the target's folder, so the rename replaces the old file in one step: a
  // reader finds either the whole old file or the whole new one.
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw Failure(kExitOutput, "cannot write " + destination_ + ": " + systemError());
  }
  committed_ = true;
}

// Returns a descriptor that the caller closes, except for standard output, which is not opened
// here and has to stay open.
int PendingFile::openNode() const {
  const std::string cannot = "cannot write " + destination_ + ": ";
  if (destination_ == "-") return STDOUT_FILENO;
  int fd = -1;
  if (nodeType_ == S_IFSOCK) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // >= rather than > keeps one byte for the terminating zero. The structure is zeroed above, so
    // copying the characters without a terminator is enough.
    if (target_.size() >= sizeof address.sun_path) throw Failure(kExitOutput, cannot + std::strerror(ENAMETOOLONG));
    target_.copy(address.sun_path, target_.size());
    // A Unix socket in the file system cannot be opened with open(); it needs a stream connection
    // to whoever listens on it.
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Failure(kExitOutput, cannot + systemError());
    int connected = -1;
    do {
      stopIfInterrupted();
      connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
      const int error = errno;
      close(fd);
      throw Failure(kExitOutput, cannot + std::strerror(error));
    }
    return fd;
  }
  // A pipe waits here for its reader; a signal ends the wait.
  do {
    stopIfInterrupted();
    fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Failure(kExitOutput, cannot + systemError());
  struct stat st {};
  // Checked on the open descriptor, not on the path, so the answer holds for exactly what is about
  // to be written, whatever replaced the path during the render.
  if (fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != nodeType_) {
    close(fd);
    throw Failure(kExitOutput, cannot + "it is no longer the " + nodeName(nodeType_) + " it was; nothing written");
  }
  return fd;
}

void PendingFile::copyIntoNode() {
  const std::string name = destination_ == "-" ? "standard output" : destination_;
  // Writing left the offset behind the data; without going back, the first read would find the end
  // and nothing would be copied.
  if (lseek(fd_, 0, SEEK_SET) != 0) throw Failure(kExitOutput, "cannot read back the output: " + systemError());
  const int out = openNode();
  auto ends = std::make_unique<EndsOnInterrupt>(out, EndsOnInterrupt::kWrites);
  // Closed on every way out; a device may report its error only there.
  auto finish = [&](bool check) {
    // The guard goes before the close so that a late signal cannot act on a descriptor number
    // already in use for something else. Standard output skips just the close.
    ends.reset();
    if (out == STDOUT_FILENO) return;
    if (close(out) != 0 && check) throw Failure(kExitOutput, "cannot write " + name + ": " + systemError());
  };
  std::vector<char> buffer(1 << 16);
  std::size_t sent = 0;
  try {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Failure(kExitOutput, "cannot read back the output: " + systemError());
      if (got == 0) break;
      const std::size_t written = writeAll(out, buffer.data(), static_cast<std::size_t>(got), name);
      sent += written;
      // writeAll() comes back short only after a signal. sent decides the message: once a single
      // byte has gone out, the receiver holds a fragment and the user is told so.
      if (written < static_cast<std::size_t>(got)) {
        throw sent > 0 ? Interrupted("interrupted; what was sent to " + name + " is incomplete") : Interrupted();
      }
    }
  } catch (...) {
    // An error from close() is ignored here, as throwing it would replace the exception already on
    // its way.
    finish(false);
    throw;
  }
  finish(true);
  // Closing the unlinked temporary releases its space. This happens after finish(true), so an
  // error the device reports on closing leaves committed_ false.
  close(fd_);
  fd_ = -1;
  committed_ = true;
}

// Float WAV as sox writes it and reads it without a warning: the fmt chunk
// of WAVE_FORMAT_IEEE_FLOAT with its extension size (0), which libsndfile
// leaves out, then a fact chunk with the frames. The lengths are filled in
// at the end; a pipe or a device gets the file once it is complete.
class FloatWav {
 public:
  FloatWav(int fd, const std::string& path, int rate, int bytesPerSample)
      : fd_(fd), path_(path), rate_(rate), bytesPerSample_(bytesPerSample) {
    writeHeader();
  }

  // samples counts single values, not frames: two per stereo frame.
  void write(const float* interleaved, int64_t samples) {
    const auto count = static_cast<std::size_t>(samples);
    const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(bytesPerSample_);
    // Tested before anything is buffered. The sum is 64 bits wide and cannot wrap, whereas the
    // 32-bit length fields of the header would.
    if (dataBytes_ + bytes > kMaxDataBytes) {
      throw Failure(kExitOutput, "cannot write " + path_ + ": a WAV file holds at most 4 GiB; give --format rf64 or w64");
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (bytesPerSample_ == 8) {
        uint64_t bits = 0;
        const double v = interleaved[i];
        // Copies the bit pattern, since a cast would convert the value instead; put() then lays
        // the bytes out in little-endian order on any host.
        std::memcpy(&bits, &v, sizeof bits);
        put(bits, 8);
      } else {
        uint32_t bits = 0;
        std::memcpy(&bits, &interleaved[i], sizeof bits);
        put(bits, 4);
      }
    }
    dataBytes_ += bytes;
    // Looked at once per call, so the buffer may exceed 64 KiB by the samples of one call before
    // it is sent.
    if (buffer_.size() >= kFlushBytes) send();
  }

  // Must come once, after the last write(). The remaining samples are sent before the seek, as
  // they would otherwise land on the start of the file. The second header has the same 58 bytes as
  // the first and replaces it exactly, now with the real lengths.
  void finish() {
    send();
    if (lseek(fd_, 0, SEEK_SET) != 0) throw Failure(kExitOutput, "cannot write " + path_ + ": " + systemError());
    writeHeader();
  }

 private:
  // 12 bytes for RIFF, its length and WAVE, 8 + 18 for fmt, 8 + 4 for fact and 8 for the head of
  // the data chunk. It has to change along with writeHeader().
  static constexpr std::size_t kHeaderBytes = 58;
  static constexpr std::size_t kFlushBytes = std::size_t{1} << 16;
  // The RIFF length counts everything after its own first 8 bytes, that is 50 bytes of header plus
  // the data, and the sum must fit in 32 bits.
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu - (kHeaderBytes - 8);

  // Appends the lowest bytes of value, least significant first, as RIFF requires: put(18, 4) gives
  // 12 00 00 00 in hex.
  void put(uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) buffer_.push_back(static_cast<uint8_t>(value >> (8 * b)));
  }
  void tag(const char* fourCc) {
    for (int b = 0; b < 4; ++b) buffer_.push_back(static_cast<uint8_t>(fourCc[b]));
  }

  // Called from the constructor with dataBytes_ still 0, to reserve the space, and again from
  // finish(). For 32-bit floats at 48000 Hz a stereo frame is 2 * 4 = 8 bytes and the byte rate
  // 384000.
  void writeHeader() {
    const auto blockAlign = static_cast<uint32_t>(2 * bytesPerSample_);
    tag("RIFF");
    put(kHeaderBytes - 8 + dataBytes_, 4);
    tag("WAVE");
    tag("fmt ");
    put(18, 4);
    put(3, 2);  // WAVE_FORMAT_IEEE_FLOAT
    put(2, 2);
    put(static_cast<uint32_t>(rate_), 4);
    put(static_cast<uint32_t>(rate_) * blockAlign, 4);
    put(blockAlign, 2);
    put(8 * static_cast<uint32_t>(bytesPerSample_), 2);
    put(0, 2);  // no extension
    tag("fact");
    put(4, 4);
    // Frames, not samples: 800 data bytes in blocks of 8 give 100.
    put(dataBytes_ / blockAlign, 4);
    tag("data");
    put(dataBytes_, 4);
    send();
  }

  void send() {
    if (writeAll(fd_, buffer_.data(), buffer_.size(), path_) < buffer_.size()) throw Interrupted();
    buffer_.clear();
  }

  int fd_;
  std::string path_;
  int rate_;
  int bytesPerSample_;
  uint64_t dataBytes_ = 0;
  std::vector<uint8_t> buffer_;
};

// pending_ is built first, so a bad destination is refused before any encoder is set up. If a
// later step throws, its destructor still removes the temporary.
OutputFile::OutputFile(const std::string& path, double rate, int format, bool dither)
    : path_(path), pending_(path, Content::kBinary) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)) {
    floatWav_ = std::make_unique<FloatWav>(pending_.fd(), path, static_cast<int>(rate), sampleBytes(format));
    return;
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = format;
  // SF_FALSE leaves the descriptor with pending_, which still needs it open in commit() after
  // libsndfile has finished.
  file_ = sf_open_fd(pending_.fd(), SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    throw Failure(kExitOutput, "cannot write " + path + " as " + formatName(format) + ": " + sf_strerror(nullptr));
  }
  // Before the first write: the chunk holds the time of writing.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Integer formats clip rather than wrap around.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Formats for which ditheredBits() gives 0 get no quantizer, and write() hands their floats to
  // libsndfile directly.
  if (const int bits = ditheredBits(format)) quantizer_ = std::make_unique<Quantizer>(bits, dither);
}

OutputFile::~OutputFile() {
  // Runs before the members are destroyed, so libsndfile writes its last bytes while pending_
  // still holds the descriptor open.
  if (file_ != nullptr) sf_close(file_);
}

// count is in frames; FloatWav takes single samples and therefore gets 2 * count, while
// libsndfile's writef calls take frames.
void OutputFile::write(const float* left, const float* right, int64_t count) {
  interleaved_.resize(static_cast<std::size_t>(count * 2));
  for (int64_t i = 0; i < count; ++i) {
    interleaved_[static_cast<std::size_t>(2 * i)] = left[i];
    interleaved_[static_cast<std::size_t>(2 * i + 1)] = right[i];
  }
  if (floatWav_) {
    floatWav_->write(interleaved_.data(), 2 * count);
    return;
  }
  sf_count_t written = 0;
  if (quantizer_) {
    quantized_.resize(interleaved_.size());
    quantizer_->quantize(interleaved_.data(), count, quantized_.data());
    written = sf_writef_int(file_, quantized_.data(), count);
  } else {
    written = sf_writef_float(file_, interleaved_.data(), count);
  }
  // Fewer frames than given is an error, also when a signal was what cut the write short.
  if (written != count) throw Failure(kExitOutput, "cannot write " + path_ + ": " + sf_strerror(file_));
}

// The encoder is finished first because that is when the header gets its lengths; pending_ must
// not publish the file before then.
void OutputFile::commit() {
  if (floatWav_) {
    floatWav_->finish();
  } else {
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    // Cleared before the check, so that a throw does not lead the destructor to close the same
    // handle again.
    file_ = nullptr;
    if (closed != 0) throw Failure(kExitOutput, "cannot write " + path_ + ": " + sf_error_number(closed));
  }
  pending_.commit();
}

int chooseOutputFormat(const std::string& formatOption, const std::string& outputPath, int inputFormat,
                       double rate) {
  const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
  // A requested encoding wins and is tested only at the end. Otherwise the input's encoding is
  // kept if the container can hold it: 16-bit WAV to FLAC stays 16-bit, while float WAV to FLAC,
  // which has no float, falls back to 24-bit.
  auto withSubtype = [&](const Container& c, int requested) {
    if (requested != 0) return c.major | requested;
    if (inputSubtype != 0 && writable(c.major | inputSubtype, rate)) return c.major | inputSubtype;
    return c.major | c.defaultSubtype;
  };
  int format = 0;
  if (!formatOption.empty()) {
    // "wav:16" splits into "wav" and "16". Without a colon, substr(0, npos) is the whole option.
    const std::size_t colon = formatOption.find(':');
    const Container* c = containerByName(formatOption.substr(0, colon));
    int subtype = 0;
    if (colon != std::string::npos) {
      const std::string encoding = formatOption.substr(colon + 1);
      for (const Encoding& e : kEncodings) {
        if (encoding == e.name) subtype = e.subtype;
      }
      // An encoding that is not in the table, or nothing after the colon, spoils the whole option,
      // so it ends in the same message as an unknown container.
      if (subtype == 0) c = nullptr;
    }
    if (c == nullptr) {
      throw Failure(kExitUsage, "unknown format '" + formatOption + "' (formats: " + formatNames() + ")");
    }
    format = withSubtype(*c, subtype);
  } else if (outputPath == "-") {
    format = withSubtype(*containerByName("wav"), 0);
  } else if (const Container* c = containerByExtension(outputPath)) {
    format = withSubtype(*c, 0);
  } else if (!extensionOf(outputPath).empty()) {
    throw Failure(kExitOutput, "cannot tell a format from the extension of " + outputPath + " (known: " +
                                   extensionNames() + "); give --format F or another name");
  } else if (inputFormat != 0 && writable(inputFormat & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), rate)) {
    format = inputFormat & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK);
  } else {
    format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  }
  // Stereo needs no extensible header; the plain one is what readers know best.
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX) format = SF_FORMAT_WAV | (format & SF_FORMAT_SUBMASK);
  // The one test that covers every branch above, including encodings asked for by name: "mp3:24"
  // gets this far and is refused here.
  if (!writable(format, rate)) {
    throw Failure(kExitOutput, "unsupported output format " + formatName(format) + " for stereo at " +
                                   std::to_string(static_cast<int>(rate)) + " Hz");
  }
  return format;
}

std::string batchOutputPath(const std::string& folder, const std::string& input, const std::string& formatOption) {
  std::string name = baseOf(input);
  if (!formatOption.empty()) {
    const std::size_t dot = name.find_last_of('.');
    // dot > 0 spares a name that consists of a leading dot and a word. With "wav:16", "song.flac"
    // becomes "song.wav"; only the container decides the extension.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    const Container* c = containerByName(formatOption.substr(0, formatOption.find(':')));
    if (c != nullptr) name += std::string(".") + c->extensions[0];
  }
  // An empty folder gives the bare name; adding a slash to it would point to the root folder.
  return (folder.empty() || folder.back() == '/' ? folder : folder + "/") + name;
}

std::string formatName(int format) {
  // The hexadecimal text is the fallback for containers outside the table and is overwritten when
  // a row matches. WAV with 16-bit samples gives "wav:16".
  std::string name = "format 0x" + [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(format & SF_FORMAT_TYPEMASK));
    return std::string(hex);
  }();
  for (const Container& c : kContainers) {
    if ((format & SF_FORMAT_TYPEMASK) == c.major) name = c.name;
  }
  const int subtype = format & SF_FORMAT_SUBMASK;
  for (const Encoding& e : kEncodings) {
    if (subtype == e.subtype) return name + ":" + e.name;
  }
  // MP3 has a single encoding in the table, so naming it would add nothing; other unlisted
  // encodings are shown as a number.
  if (subtype == SF_FORMAT_MPEG_LAYER_III) return name;
  char hex[16];
  std::snprintf(hex, sizeof hex, ":0x%x", static_cast<unsigned>(subtype));
  return name + hex;
}

std::string formatNames() {
  std::string names;
  for (const Container& c : kContainers) names += std::string(names.empty() ? "" : ", ") + c.name;
  names += "; optionally :";
  for (std::size_t i = 0; i < 5; ++i) names += std::string(i == 0 ? "" : "|") + kEncodings[i].name;
  return names;
}

std::vector<uint8_t> readSettingFile(const std::string& path, const std::string& what) {
  const std::string cannot = "cannot read " + what + " " + path + ": ";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw Failure(kExitInput, cannot + systemError());
  if (S_ISDIR(st.st_mode)) throw Failure(kExitInput, cannot + "it is a folder");
  // Refuses a large regular file before it is opened. It spares the reading but does not replace
  // the test after the loop, as the file may grow in between.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxSettingFileBytes) {
    throw Failure(kExitInput, cannot + "it is larger than 1 MiB (" + std::to_string(static_cast<long long>(st.st_size)) +
                                  " bytes)");
  }
  // A pipe waits for its writer here, and a signal ends the wait.
  int fd = -1;
  do {
    stopIfInterrupted();
    fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Failure(kExitInput, cannot + systemError());
  struct Release {
    int fd;
    ~Release() { close(fd); }
  } release{fd};
  // Let go of before the descriptor is closed.
  const EndsOnInterrupt ends(fd, EndsOnInterrupt::kReads);
  // A device or a pipe has no size to look at first: one byte more than
  // allowed is enough to refuse it.
  std::vector<uint8_t> bytes(kMaxSettingFileBytes + 1);
  std::size_t got = 0;
  // Ends at the end of the data or when the buffer is full. A full buffer means 1048577 bytes, one
  // over the limit, so the test below refuses the file without reading the rest.
  while (got < bytes.size()) {
    stopIfInterrupted();
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(kExitInput, cannot + systemError());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The end may be the empty pipe a signal put in the file's place.
  stopIfInterrupted();
  if (got > kMaxSettingFileBytes) throw Failure(kExitInput, cannot + "it gives more than 1 MiB");
  bytes.resize(got);
  return bytes;
}

std::unique_ptr<PendingFile> stageFile(const std::string& path, const void* data, std::size_t size,
                                       const std::string& what, Content content) {
  // The content is written straight away, but the destination is touched only by commit() on the
  // returned object. If writing fails or is interrupted, pending goes out of scope and takes its
  // temporary with it.
  auto pending = std::make_unique<PendingFile>(path, content);
  if (writeAll(pending->fd(), data, size, what + " " + path) < size) throw Interrupted();
  return pending;
}

}  // namespace render
