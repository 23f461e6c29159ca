// The command line of kelvane-render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct FreezeRange {
  double at = 0.0;
  double until = 0.0;
  bool hasUntil = false;
  std::string text;  // as typed, for messages
};

struct Setting {
  std::string id;
  std::string value;
};

struct Options {
  std::vector<std::string> files;  // IN OUT
  std::string demoOutput;
  std::string program;
  std::vector<Setting> settings;
  std::vector<FreezeRange> freezes;
  int32_t blockSize = 128;
  double tailSeconds = -1.0;  // negative: long enough for the release to ring out
  std::string stateIn;
  std::string stateOut;
  std::string pluginPath;
  std::string format;
  bool list = false;
  bool json = false;
  bool quiet = false;
  bool help = false;
};

// Throws Failure (kExitUsage).
Options parseArguments(int argc, char** argv);
std::string usageText();

}  // namespace render
