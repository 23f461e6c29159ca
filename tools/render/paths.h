// Paths as the file system sees them: through symbolic links, and as one
// file whatever the spelling, so that no run writes one of its files over
// another.
#pragma once

#include <string>
#include <vector>

namespace render {

std::string folderOf(const std::string& path);  // "." for a bare name
std::string baseOf(const std::string& path);

// The path with every symbolic link in its last component followed, also one
// that points at nothing yet: the file that writing to the path makes or
// replaces. The folders on the way stay as they are.
std::string followLinks(const std::string& path);

// One file a run reads or writes, in the words of the messages: role
// "OUT", "--state-out", "input" ...; for an output of a batch, source is the
// input it is rendered from.
struct PathUse {
  std::string role;
  std::string path;
  bool written = false;
  std::string source;
};

// Throws Failure (kExitOutput), before anything is read or written, when one
// file is used twice and at least once written: an output that is an input,
// state or preset, two saves in one file, two inputs of a batch rendered to
// one output. Paths are compared after their links are followed, and by
// device and inode where the file exists. Every such file is named.
void refuseSharedFiles(const std::vector<PathUse>& uses);

}  // namespace render
