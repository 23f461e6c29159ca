// The bundle's description, written from the effect's own parameter and
// program tables so that the ports and presets cannot drift from what the VST
// build reports.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/lv2/base.h"

namespace mpc {
namespace lv2 {

struct TtlFile {
  std::string name;  // file name inside the bundle
  std::string text;
};

// A parameter or program the description cannot express (a unit outside the
// LV2 units vocabulary, an id that is no port symbol).
class TtlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file stem of a program's preset: lower case, words joined by '-'.
std::string presetStem(const std::string& programName);

// manifest.ttl, kelvane.ttl and one preset file per factory program.
std::vector<TtlFile> bundleFiles(const Plugin& plugin);

}  // namespace lv2
}  // namespace mpc
