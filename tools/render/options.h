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
  std::vector<std::string> files;  // IN OUT, or the inputs of a batch
  std::string outDir;              // a batch: every file is an input
  std::string demoOutput;
  std::string program;
  std::vector<Setting> settings;
  std::vector<FreezeRange> freezes;
  int32_t blockSize = 128;
  int jobs = 0;  // files of a batch rendered at once; 0: one per processor
  double tailSeconds = -1.0;  // negative: long enough for the release to ring out
  std::string stateIn;
  std::string stateOut;
  std::string presetIn;
  std::string presetOut;
  std::string plotPath;
  std::string pluginPath;
  std::string format;
  double fadeOutSeconds = 0.0;  // 0: the render ends sample-exact, however it sounds there
  std::string fadeOutText;      // as typed, for messages
  bool wetOnly = false;
  bool noDither = false;
  bool strict = false;
  bool list = false;
  bool json = false;
  bool info = false;
  bool quiet = false;
  bool help = false;
};

// The name that means standard output.
constexpr const char* kStandardOutput = "-";

// Throws Failure (kExitUsage).
Options parseArguments(int argc, char** argv);
std::string usageText();

}  // namespace render
