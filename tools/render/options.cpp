#include "tools/render/options.h"

#include <cmath>
#include <cstdlib>

#include "tools/render/audio_file.h"
#include "tools/render/failure.h"

namespace render {
namespace {

constexpr int32_t kMaxBlockSize = 65536;
constexpr double kMaxTailSeconds = 3600.0;

[[noreturn]] void usageError(const std::string& message) {
  throw Failure(kExitUsage, message + " (see kelvane-render --help)");
}

double parseNumber(const std::string& text, const std::string& what) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (text.empty() || end != start + text.size() || !std::isfinite(value)) {
    usageError(what + " '" + text + "' is not a number");
  }
  return value;
}

FreezeRange parseFreeze(const std::string& text) {
  FreezeRange range;
  range.text = text;
  const std::size_t colon = text.find(':');
  range.at = parseNumber(text.substr(0, colon), "freeze time");
  if (colon != std::string::npos) {
    range.until = parseNumber(text.substr(colon + 1), "freeze release time");
    range.hasUntil = true;
    if (range.until <= range.at) usageError("--freeze " + text + ": the release must come after the press");
  }
  return range;
}

struct OptionSpec {
  const char* name;
  bool takesValue;
  void (*apply)(Options&, const std::string&);
};

const OptionSpec kOptions[] = {
    {"--program", true, [](Options& o, const std::string& v) { o.program = v; }},
    {"--set", true,
     [](Options& o, const std::string& v) {
       const std::size_t eq = v.find('=');
       if (eq == std::string::npos || eq == 0) usageError("--set " + v + ": expected ID=VALUE");
       o.settings.push_back(Setting{v.substr(0, eq), v.substr(eq + 1)});
     }},
    {"--freeze", true, [](Options& o, const std::string& v) { o.freezes.push_back(parseFreeze(v)); }},
    {"--block", true,
     [](Options& o, const std::string& v) {
       const double n = parseNumber(v, "block size");
       if (n < 1 || n > kMaxBlockSize || n != std::floor(n)) {
         usageError("--block " + v + ": expected a whole number from 1 to " + std::to_string(kMaxBlockSize));
       }
       o.blockSize = static_cast<int32_t>(n);
     }},
    {"--tail", true,
     [](Options& o, const std::string& v) {
       o.tailSeconds = parseNumber(v, "tail");
       if (o.tailSeconds < 0 || o.tailSeconds > kMaxTailSeconds) {
         usageError("--tail " + v + ": expected 0 to " + std::to_string(static_cast<int>(kMaxTailSeconds)) + " seconds");
       }
     }},
    {"--state-in", true, [](Options& o, const std::string& v) { o.stateIn = v; }},
    {"--state-out", true, [](Options& o, const std::string& v) { o.stateOut = v; }},
    {"--plugin", true, [](Options& o, const std::string& v) { o.pluginPath = v; }},
    {"--format", true, [](Options& o, const std::string& v) { o.format = v; }},
    {"--demo", true, [](Options& o, const std::string& v) { o.demoOutput = v; }},
    {"--list", false, [](Options& o, const std::string&) { o.list = true; }},
    {"--json", false, [](Options& o, const std::string&) { o.json = true; }},
    {"--quiet", false, [](Options& o, const std::string&) { o.quiet = true; }},
    {"--help", false, [](Options& o, const std::string&) { o.help = true; }},
};

}  // namespace

Options parseArguments(int argc, char** argv) {
  Options options;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyFiles || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& s : kOptions) {
      if (name == s.name) option = &s;
    }
    if (option == nullptr) usageError("unknown option " + name);
    std::string value;
    if (option->takesValue) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        usageError(name + " needs a value");
      }
    } else if (eq != std::string::npos) {
      usageError(name + " takes no value");
    }
    option->apply(options, value);
  }
  if (options.help) return options;

  const bool demo = !options.demoOutput.empty();
  if (options.list && options.json) usageError("--list and --json cannot be combined");
  if (options.list || options.json) {
    if (!options.files.empty() || demo) usageError("--list and --json take no audio files");
  } else if (demo) {
    if (!options.files.empty()) usageError("--demo OUT takes no input file");
  } else if (options.files.empty() && !options.stateOut.empty()) {
    // Only the setting is saved.
  } else if (options.files.size() != 2) {
    usageError(options.files.empty() ? "expected IN OUT" : "expected exactly two files, IN and OUT");
  }
  if (!options.freezes.empty() && options.files.empty() && !demo) usageError("--freeze needs audio to render");
  return options;
}

std::string usageText() {
  return "usage: kelvane-render [options] IN OUT\n"
         "       kelvane-render [options] --demo OUT\n"
         "       kelvane-render [options] --list | --json\n"
         "       kelvane-render [options] --state-out FILE\n"
         "\n"
         "Runs the Kelvane plug-in over an audio file the way a host does.\n"
         "\n"
         "  --program NAME|INDEX  select a factory program first\n"
         "  --set ID=VALUE        set a parameter by id, in its own unit or by choice\n"
         "                        name (mode=Momentary, freeze=On); repeatable\n"
         "  --freeze AT[:UNTIL]   press freeze at AT seconds, release it at UNTIL\n"
         "                        (default: at the next freeze or the end of the input);\n"
         "                        repeatable\n"
         "  --block N             frames per block (default 128)\n"
         "  --tail SECONDS        output after the input ends (default: until the\n"
         "                        release has fallen below -80 dB, at most 30 s)\n"
         "  --state-in FILE       restore a saved plug-in state before rendering\n"
         "  --state-out FILE      save the plug-in state as set up by the options above\n"
         "  --format F            output format: " + formatNames() + "\n"
         "                        (default: from OUT's extension, else the input's)\n"
         "  --plugin PATH         the plug-in library (default: kelvane.so beside this tool)\n"
         "  --list                print the plug-in's parameters and programs\n"
         "  --json                print the plug-in's JSON description\n"
         "  --demo OUT            render a built-in phrase instead of an input file\n"
         "  --quiet               no progress bar and no summary\n"
         "\n"
         "Exit codes: 0 done, 1 render failed, 2 bad arguments (also freeze times\n"
         "outside the input), 3 input or state file unreadable or unsupported,\n"
         "4 output not writable or unsupported, 5 plug-in not loadable, 6 parameter,\n"
         "program, value or state refused.\n";
}

}  // namespace render
