/*
 * Finds out whether paths of one run lead to the same file and refuses the run when one would be
 * overwritten. Each path becomes an identity string, from device and inode if the file exists,
 * otherwise from its resolved path, and uses with equal identities form a group. A group of two or
 * more with at least one writer becomes a phrase, and the phrases together make one Failure.
 */
#include "tools/render/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tools/render/failure.h"

namespace render {
namespace {

// As the kernel's limit on links followed in one lookup (ELOOP).
constexpr int kMaxLinks = 40;

// What the file is, whatever the spelling: its device and inode when it
// exists, else its path with every link followed and the folders made
// canonical as far as they exist.
std::string identity(const std::string& path) {
  // stat follows links, so a link and its target, or two hard links, give the same device and
  // inode. The prefixes keep this kind of identity apart from the path kind below.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    return "inode " + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
  }
  const std::string followed = followLinks(path);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(followed, error);
  // weakly_canonical resolves the part that exists and only normalises the rest, so that a file
  // still to be made can be compared. On an error the followed path itself serves.
  const std::filesystem::path resolved = error ? absolute : std::filesystem::weakly_canonical(absolute, error);
  return "path " + (error ? followed : resolved.string());
}

std::string named(const PathUse& use) {
  if (!use.source.empty()) return "the output of " + use.source + " (" + use.path + ")";
  return use.role + " " + use.path;
}

// "a, b and c"
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

std::string describe(const std::vector<const PathUse*>& group) {
  bool allOutputsOfBatch = true;
  bool oneSpelling = true;
  for (const PathUse* use : group) {
    if (use->source.empty()) allOutputsOfBatch = false;
    if (use->path != group.front()->path) oneSpelling = false;
  }
  std::vector<std::string> items;
  if (allOutputsOfBatch) {
    for (const PathUse* use : group) items.push_back(use->source);
    return "inputs " + listed(items) + (items.size() == 2 ? " would both" : " would all") + " be rendered to " +
           group.front()->path;
  }
  if (oneSpelling) {
    for (const PathUse* use : group) items.push_back(use->source.empty() ? use->role : "the output of " + use->source);
    return group.front()->path + " is given as " + listed(items);
  }
  for (const PathUse* use : group) items.push_back(named(*use));
  return listed(items) + " are the same file";
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // One byte more than the reported length: when readlink fills the whole buffer the target may
    // be cut short, and the walk stops at the link.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t n = readlink(current.c_str(), &target[0], target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
    target.resize(static_cast<std::size_t>(n));
    // A relative target counts from the link's own folder: /a/link pointing to b.wav becomes
    // /a/b.wav.
    current = target[0] == '/' ? target : folderOf(current) + "/" + target;
  }
  return current;
}

void refuseSharedFiles(const std::vector<PathUse>& uses) {
  std::map<std::string, std::vector<const PathUse*>> byFile;
  // The map sorts by identity; this list keeps the files in the order of uses, and so the message
  // too.
  std::vector<std::string> order;
  for (const PathUse& use : uses) {
    if (use.path.empty() || use.path == "-") continue;
    const std::string file = identity(use.path);
    std::vector<const PathUse*>& group = byFile[file];
    if (group.empty()) order.push_back(file);
    group.push_back(&use);
  }
  std::vector<std::string> clashes;
  for (const std::string& file : order) {
    const std::vector<const PathUse*>& group = byFile[file];
    bool written = false;
    for (const PathUse* use : group) written = written || use->written;
    // Several uses that only read one file are no clash.
    if (group.size() > 1 && written) clashes.push_back(describe(group));
  }
  if (clashes.empty()) return;
  std::string message;
  for (const std::string& clash : clashes) message += (message.empty() ? "" : "; ") + clash;
  throw Failure(kExitOutput, message + ": refusing to write one over the other");
}

}  // namespace render
