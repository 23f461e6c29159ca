/*
 * Turns the command line into an Options value, or throws a Failure with the usage exit code at
 * the first thing it cannot accept. parseArguments sorts the arguments into file names and
 * options, finds each option in a table and lets that entry's function parse and store the value.
 * Rules about combinations are checked only after the whole line has been read, so the order of
 * the options does not matter to them. Program names, parameter ids and format names are stored as
 * typed, unchecked. The help text is written separately from the table, so a new option has to be
 * added to both.
 */
#include "tools/render/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "tools/render/audio_file.h"
#include "tools/render/failure.h"

namespace render {
namespace {

// The limits on whole numbers are int32_t because wholeNumber compares against them before it
// narrows a double to that type.
constexpr int32_t kMaxBlockSize = 65536;
constexpr int32_t kMaxJobs = 64;
// Both time limits are in seconds and are compared after any unit has been converted. A value
// beyond them is refused, not limited.
constexpr double kMaxTailSeconds = 3600.0;
constexpr double kMaxFadeOutSeconds = 60.0;

// Being noreturn, it lets callers go on without an else: after the check for an unknown option,
// for example, the pointer is known to be set.
[[noreturn]] void usageError(const std::string& message) {
  throw Failure(kExitUsage, message + " (see kelvane-render --help)");
}

// Accepts text only if strtod consumes all of it: for "12x" it stops after two of three
// characters, and the text is refused. Empty text needs its own test, since there the start and
// the end coincide. The finite test turns away "inf", "nan" and numbers too large for a double.
double parseNumber(const std::string& text, const std::string& what) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (text.empty() || end != start + text.size() || !std::isfinite(value)) {
    usageError(what + " '" + text + "' is not a number");
  }
  return value;
}

// The unit a bare number of a time option is in.
enum class BareUnit { kSeconds, kMilliseconds };

// "1.5", "1.5s", "1500ms" or "1500 MS", in seconds: a time as the parameters
// take one, a bare number in the option's own unit. where names the option
// and what was typed ("--tail 2x").
double parseTime(const std::string& text, const std::string& where, BareUnit bare) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtod stops at the first character that does not belong to the number, and what follows is
  // taken as the unit: "1500 MS" gives 1500 and leaves " MS".
  const double value = std::strtod(start, &end);
  std::string unit(end != nullptr ? end : start);
  const std::size_t first = unit.find_first_not_of(' ');
  // Trims spaces on both sides: for " MS " the first other character is at 1 and the last at 2, so
  // two characters are kept. A rest of nothing but spaces counts as no unit.
  unit = first == std::string::npos ? std::string() : unit.substr(first, unit.find_last_not_of(' ') - first + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // end == start means that no number was found at all, as with an empty text or a unit alone.
  if (end == start || !std::isfinite(value) || (!unit.empty() && unit != "s" && unit != "ms")) {
    usageError(where + ": '" + text + "' is not a time; give " +
               (bare == BareUnit::kSeconds ? "seconds (1.5 or 1.5s) or milliseconds (1500ms)"
                                           : "milliseconds (500 or 500ms) or seconds (0.5s)"));
  }
  // The option's own unit applies only when none was typed: a bare 500 is 0.5 s for --fade-out but
  // 500 s for --tail, while "500ms" is 0.5 s for both.
  const bool ms = unit == "ms" || (unit.empty() && bare == BareUnit::kMilliseconds);
  return ms ? value * 0.001 : value;
}

// Writes a limit for an error message; %g drops the trailing zeros, so 3600.0 becomes "3600 s".
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// Parses as a double and then insists on a whole value, so "1e3" is taken as 1000 and "2.5" is
// refused. The range is checked before the cast, which therefore cannot overflow.
int32_t wholeNumber(const std::string& option, const std::string& text, const std::string& what, int32_t most) {
  const double n = parseNumber(text, what);
  if (n < 1 || n > most || n != std::floor(n)) {
    usageError(option + " " + text + ": expected a whole number from 1 to " + std::to_string(most));
  }
  return static_cast<int32_t>(n);
}

// Splits at the first colon: "500ms:2" presses at 0.5 s and releases at 2 s. Without a colon the
// whole text is the press, and hasUntil is not set. Whether the times lie within the input cannot
// be known here, because the audio has not been opened.
FreezeRange parseFreeze(const std::string& text) {
  FreezeRange range;
  range.text = text;
  const std::size_t colon = text.find(':');
  range.at = parseTime(text.substr(0, colon), "--freeze " + text, BareUnit::kSeconds);
  if (colon != std::string::npos) {
    // With nothing after the colon, as in "1:", parseTime finds no number and refuses the option.
    // A second colon ends up in the unit and is refused too.
    range.until = parseTime(text.substr(colon + 1), "--freeze " + text, BareUnit::kSeconds);
    range.hasUntil = true;
    // Equal times are refused as well, so a range with a release has a length above zero.
    if (range.until <= range.at) usageError("--freeze " + text + ": the release must come after the press");
  }
  return range;
}

// One row of the option table. apply is a plain function pointer, so the lambdas in the table must
// not capture anything. For an option that takes no value it receives an empty string, which it
// ignores.
struct OptionSpec {
  const char* name;
  bool takesValue;
  void (*apply)(Options&, const std::string&);
};

// Names are matched exactly, including letter case. When an option is repeated, the last value
// replaces the earlier one, except for --set and --freeze, which append and keep the order typed.
// The short form -h is handled in parseArguments and has no row here.
const OptionSpec kOptions[] = {
    {"--program", true, [](Options& o, const std::string& v) { o.program = v; }},
    {"--set", true,
     [](Options& o, const std::string& v) {
       // Only the first equals sign separates, so a value may contain more of them. An empty id is
       // refused here, but an empty value is passed on, and whether the id exists is not checked.
       const std::size_t eq = v.find('=');
       if (eq == std::string::npos || eq == 0) usageError("--set " + v + ": expected ID=VALUE");
       o.settings.push_back(Setting{v.substr(0, eq), v.substr(eq + 1)});
     }},
    {"--freeze", true, [](Options& o, const std::string& v) { o.freezes.push_back(parseFreeze(v)); }},
    {"--block", true,
     [](Options& o, const std::string& v) { o.blockSize = wholeNumber("--block", v, "block size", kMaxBlockSize); }},
    {"--jobs", true, [](Options& o, const std::string& v) { o.jobs = wholeNumber("--jobs", v, "jobs", kMaxJobs); }},
    {"--tail", true,
     [](Options& o, const std::string& v) {
       // Zero is allowed and asks for no tail. The test is on seconds, whichever unit was typed.
       o.tailSeconds = parseTime(v, "--tail " + v, BareUnit::kSeconds);
       if (o.tailSeconds < 0 || o.tailSeconds > kMaxTailSeconds) {
         usageError("--tail " + v + ": expected 0 to " + secondsText(kMaxTailSeconds));
       }
     }},
    {"--fade-out", true,
     [](Options& o, const std::string& v) {
       // A bare number is in milliseconds here, unlike --tail, so a bare 60000 is the longest fade
       // accepted. The typed text is kept beside the converted value.
       o.fadeOutSeconds = parseTime(v, "--fade-out " + v, BareUnit::kMilliseconds);
       o.fadeOutText = v;
       if (o.fadeOutSeconds < 0 || o.fadeOutSeconds > kMaxFadeOutSeconds) {
         usageError("--fade-out " + v + ": expected 0 to " + secondsText(kMaxFadeOutSeconds));
       }
     }},
    {"--state-in", true, [](Options& o, const std::string& v) { o.stateIn = v; }},
    {"--state-out", true, [](Options& o, const std::string& v) { o.stateOut = v; }},
    {"--preset-in", true, [](Options& o, const std::string& v) { o.presetIn = v; }},
    {"--preset-out", true, [](Options& o, const std::string& v) { o.presetOut = v; }},
    {"--out-dir", true, [](Options& o, const std::string& v) { o.outDir = v; }},
    {"--plot", true, [](Options& o, const std::string& v) { o.plotPath = v; }},
    {"--plugin", true, [](Options& o, const std::string& v) { o.pluginPath = v; }},
    {"--format", true, [](Options& o, const std::string& v) { o.format = v; }},
    {"--demo", true, [](Options& o, const std::string& v) { o.demoOutput = v; }},
    {"--list", false, [](Options& o, const std::string&) { o.list = true; }},
    {"--json", false, [](Options& o, const std::string&) { o.json = true; }},
    {"--info", false, [](Options& o, const std::string&) { o.info = true; }},
    {"--wet-only", false, [](Options& o, const std::string&) { o.wetOnly = true; }},
    {"--no-dither", false, [](Options& o, const std::string&) { o.noDither = true; }},
    {"--strict", false, [](Options& o, const std::string&) { o.strict = true; }},
    {"--quiet", false, [](Options& o, const std::string&) { o.quiet = true; }},
    {"--help", false, [](Options& o, const std::string&) { o.help = true; }},
};

}  // namespace

// Reads the arguments in one pass, then checks how the options fit together. File names and
// options may be mixed in any order; the files keep their order, which for a single render makes
// the first IN and the second OUT.
Options parseArguments(int argc, char** argv) {
  Options options;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "-" alone is a file name: standard output.
    if (onlyFiles || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
      // A single dash followed by something other than a lone h also lands here, so "-take.wav" is
      // a file name and not an unknown option.
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // From here on everything is a file name, even a second "--". This is the way to name a file
      // that begins with two dashes.
      onlyFiles = true;
      continue;
    }
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    // Allows "--tail=2" beside "--tail 2". Only the first equals sign counts: "--set=dry=0" gives
    // the name "--set" and the value "dry=0".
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
        // Takes the next argument whatever it looks like, so "-" and names with leading dashes
        // work as values. Advancing i keeps the loop from reading it again as a file or an option.
        value = argv[++i];
      } else {
        usageError(name + " needs a value");
      }
    } else if (eq != std::string::npos) {
      usageError(name + " takes no value");
    }
    option->apply(options, value);
  }
  // Help wins over an incomplete or contradictory command line, so the checks below are skipped. A
  // malformed option has already thrown in the loop, even beside --help.
  if (options.help) return options;

  // Whether a path option was given is judged by its text, so an empty value counts as leaving it
  // out.
  const bool demo = !options.demoOutput.empty();
  const bool batch = !options.outDir.empty();
  const int views = (options.list ? 1 : 0) + (options.json ? 1 : 0) + (options.info ? 1 : 0);
  if (views > 1) usageError("--list, --json and --info cannot be combined");
  const bool saveOnly = !options.stateOut.empty() || !options.presetOut.empty();
  // Sorts the run into one kind: view, demo, batch, save only, or a single render. The order
  // decides which message a wrong mix gets. Saving can also accompany a render, so the save-only
  // case applies only when no files were named.
  if (views > 0) {
    if (!options.files.empty() || demo || batch) usageError("--list, --json and --info take no audio files");
  } else if (demo) {
    if (!options.files.empty() || batch) usageError("--demo OUT takes no input file");
  } else if (batch) {
    if (options.files.empty()) usageError("--out-dir DIR needs one or more input files");
    if (!options.plotPath.empty()) usageError("--plot draws one render; it cannot be combined with --out-dir");
  } else if (options.files.empty() && saveOnly) {
    // Only the setting is saved.
  } else if (options.files.size() != 2) {
    usageError(options.files.empty() ? "expected IN OUT" : "expected exactly two files, IN and OUT (several inputs need --out-dir DIR)");
  }
  // Views have been refused any audio by now, so this holds only for a demo, a batch or a single
  // IN and OUT.
  const bool audio = demo || batch || options.files.size() == 2;
  if (!options.freezes.empty() && !audio) usageError("--freeze needs audio to render");
  if (!options.plotPath.empty()) {
    if (!audio) usageError("--plot needs audio to render");
    // Without a dot, npos + 1 wraps to 0 and the whole name becomes the extension, so the search
    // for a dot below is what refuses a file called just "png". For "level.PNG" the dot is at 5,
    // and the text from 6 on is lowered to "png".
    std::string extension = options.plotPath.substr(std::min(options.plotPath.size(), options.plotPath.find_last_of('.') + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (options.plotPath.find('.') == std::string::npos || (extension != "png" && extension != "svg")) {
      usageError("--plot " + options.plotPath + ": expected a file name ending in .png or .svg");
    }
  }
  // Ids are compared in lower case, so "Dry=1" is caught too, while the message repeats the id as
  // typed. Only --set is looked at here, not the contents of a preset or state.
  if (options.wetOnly) {
    for (const Setting& s : options.settings) {
      std::string id = s.id;
      for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (id == "dry" || id == "duck") usageError("--wet-only sets dry and duck to 0; it cannot be combined with --set " + s.id + "=...");
    }
  }
  // Standard output carries one stream.
  int toStandardOutput = 0;
  for (const std::string* path : {&options.stateOut, &options.presetOut, &options.plotPath, &options.demoOutput}) {
    if (*path == kStandardOutput) ++toStandardOutput;
  }
  // The second file is an output only in a single render; in a batch it is one more input. The
  // first file is not counted, since reading standard input does not compete for standard output.
  if (!batch && options.files.size() == 2 && options.files[1] == kStandardOutput) ++toStandardOutput;
  if (toStandardOutput > 1) usageError("only one output can go to standard output (-)");
  if (batch) {
    for (const std::string& f : options.files) {
      if (f == kStandardOutput) usageError("a batch reads files, not standard input");
    }
  }
  return options;
}

// Returns the text instead of printing it, and run() sends it to standard output. The format names
// come from formatNames(), so that part follows the list kept there; defaults, limits and exit
// codes are plain text and must be changed by hand along with the code.
std::string usageText() {
  return "usage: kelvane-render [options] IN OUT       (OUT - writes WAV to standard output)\n"
         "       kelvane-render [options] --out-dir DIR IN...\n"
         "       kelvane-render [options] --demo OUT\n"
         "       kelvane-render [options] --list | --json | --info\n"
         "       kelvane-render [options] --state-out FILE | --preset-out FILE.json\n"
         "\n"
         "Runs the Kelvane plug-in over audio files the way a host does.\n"
         "\n"
         "  --program NAME|INDEX  select a factory program first (any letter case, or the\n"
         "                        beginning of a name)\n"
         "  --set ID=VALUE        set a parameter by id, in its own unit or a related one\n"
         "                        (release=2.5s, filter=2.5kHz, out=-3dB) or by choice\n"
         "                        name or index (mode=momentary, mode=1); repeatable\n"
         "  --strict              refuse values outside a parameter's range instead of\n"
         "                        limiting them with a warning\n"
         "  --wet-only            only the frozen sound: dry 0 and duck 0\n"
         "  --freeze AT[:UNTIL]   press freeze at AT, release it at UNTIL (default: at the\n"
         "                        next freeze or the end of the input); in seconds, or\n"
         "                        with a unit (1.5s:3s, 500ms); repeatable\n"
         "  --block N             frames per block (default 128)\n"
         "  --tail TIME           output after the input ends, in seconds or with a unit\n"
         "                        (2, 2s, 500ms); default: until the last release has\n"
         "                        fallen below -90 dB (at most 60 s), at least the\n"
         "                        plug-in's own tail\n"
         "  --fade-out TIME       fade the end out linearly, in milliseconds or with a\n"
         "                        unit (500, 500ms, 2s); default: none\n"
         "  --state-in FILE       restore a saved plug-in state before rendering\n"
         "  --state-out FILE      save the plug-in state as set up by the options\n"
         "  --preset-in FILE      apply a readable JSON preset (its program, then values)\n"
         "  --preset-out FILE     save the setting as a readable JSON preset\n"
         "  --format F            output format: " + formatNames() + "\n"
         "                        (default: from OUT's extension, else the input's);\n"
         "                        16- and 24-bit output is dithered (TPDF)\n"
         "  --no-dither           round 16- and 24-bit output without dither\n"
         "  --out-dir DIR         render every input into DIR, keeping its name\n"
         "  --jobs N              render N files of a batch at once (default: one per\n"
         "                        processor); the same output as one at a time\n"
         "  --plot FILE           draw input and output level over time (.png or .svg)\n"
         "  --plugin PATH         the plug-in library (default: kelvane.so beside this tool)\n"
         "  --list                print the plug-in's parameters and programs\n"
         "  --json                print the plug-in's JSON description\n"
         "  --info                print the plug-in's effect record as a host sees it\n"
         "  --demo OUT            render a built-in phrase instead of an input file\n"
         "  --quiet               no progress bar and no summary\n"
         "\n"
         "Exit codes: 0 done, 1 render failed or interrupted, 2 bad arguments (also\n"
         "freeze times outside the input), 3 input, state or preset file unreadable or\n"
         "unsupported, 4 output not writable or unsupported, or one file in two roles,\n"
         "5 plug-in not loadable, 6 parameter, program, value, state or preset refused,\n"
         "7 some inputs of a batch failed.\n";
}

}  // namespace render
