/*
 * Writes the plug-in's current setting as JSON text and reads such text back into the plug-in.
 * Reading has two stages: parsePreset runs the JSON library's event parser, whose callbacks fill a
 * Preset with plain texts and their lines, and applyPreset hands these to the plug-in, where ids,
 * units and ranges are checked. The iterator that feeds the parser and the callbacks share one
 * ReadPosition, so a callback knows the line it was called on. A callback that returns false ends
 * the parse, and its message goes into the Failure that parsePreset throws.
 */
#include "tools/render/preset.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "tools/render/audio_file.h"
#include "tools/render/failure.h"

namespace render {
namespace {

// What a state chunk of the plug-in begins with.
constexpr char kStateCode[4] = {'M', 'P', 'C', 'P'};

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// are needed since std::tolower is undefined for negative values other than EOF.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The ordered JSON type keeps the keys as they are added here, where the default one would sort
// them. exactText tries candidates on the plug-in itself and then puts the value back, so do not
// call this while audio is being processed.
std::string presetText(PluginHost& plugin, int32_t program) {
  const Description& description = plugin.description();
  nlohmann::ordered_json preset;
  preset["plugin"] = plugin.effectName();
  // A program outside the list, such as -1, leaves the key out, and applyPreset then selects none.
  if (program >= 0 && static_cast<std::size_t>(program) < description.programs.size()) {
    preset["program"] = description.programs[static_cast<std::size_t>(program)].name;
  }
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const ParamInfo& p : description.params) {
    // A choice or switch is written as the plug-in displays it, so that text has to be one
    // interpretValue accepts on the way back.
    if (p.kind == "choice" || p.kind == "bool") {
      entries[p.id] = plugin.paramDisplay(p.index);
      continue;
    }
    // So that a preset reproduces the render exactly.
    const std::string text = exactText(plugin, p, 0);
    entries[p.id] = p.unit.empty() ? text : text + " " + p.unit;
  }
  preset["values"] = entries;
  return preset.dump(2) + "\n";
}

namespace {

// What the parser has read so far, kept up as it reads, so that every key
// and value can be given the line it stands on without counting again from
// the start of the file.
struct ReadPosition {
  const char* furthest = nullptr;
  int newlines = 0;    // in the characters read
  int solidLine = 1;   // the line of the last one that is not white space
};

// Copies share the ReadPosition, so the copy that goes furthest does the counting and one that
// walks over old ground adds nothing. A character is counted only when the parser moves past it.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, ReadPosition* read) : at_(at), read_(read) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    if (at_ == read_->furthest) {
      if (*at_ == '\n') {
        ++read_->newlines;
      } else if (!std::isspace(static_cast<unsigned char>(*at_))) {
        // After two newlines the line is 3. White space leaves solidLine alone, so a number keeps
        // its own line even when the newline behind it has been read.
        read_->solidLine = read_->newlines + 1;
      }
      ++read_->furthest;
    }
    ++at_;
    return *this;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  ReadPosition* read_;
};

using Json = nlohmann::json;

bool wordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '+' || c == '-' || c == '_' || c == '\'';
}

// The parser's reason for a syntax error, said as a person who writes a
// preset by hand would: the mistakes such files have, in plain words.
// position counts the characters read, the one that failed the last.
std::string plainSyntaxError(const std::string& text, std::size_t position, const std::string& parserWhy) {
  // The index of the failing character: in {"a":1,} the brace is the 8th character read, which
  // gives 7. At the end of input the count is one more than the text holds and this becomes
  // text.size().
  const std::size_t at = std::min(position, text.size()) - (position > 0 && position <= text.size() ? 1 : 0);
  const auto has = [&](const char* part) { return parserWhy.find(part) != std::string::npos; };
  // Steps back over white space, so that previous is the comma even when the closing brace stands
  // on the next line.
  std::size_t before = at;
  while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1])) != 0) --before;
  const char previous = before > 0 ? text[before - 1] : '\0';
  const char offending = at < text.size() ? text[at] : '\0';
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "the file is empty";
  if ((has("unexpected '}'") || has("unexpected ']'")) && previous == ',') {
    return "a comma after the last entry (trailing comma), which JSON does not allow";
  }
  // For 05 the parser takes 0 as a complete number and fails on the 5. The character before the 0
  // must be neither a digit nor a point, as in 10 or 1.0. This goes before the missing comma test,
  // which matches the same parser message.
  const bool leadingZero = at > 0 && text[at - 1] == '0' &&
                           (at < 2 || (std::isdigit(static_cast<unsigned char>(text[at - 2])) == 0 && text[at - 2] != '.'));
  if (has("unexpected number literal") && leadingZero) return "a number does not start with 0 and another digit";
  if (has("; expected '}'") && (has("unexpected string literal") || has("unexpected number literal"))) {
    return "a comma is missing before this entry";
  }
  if (has("expected ':'")) return "a ':' is missing between the key and its value";
  // A line break inside a text is reported as a control character, but what the writer left out is
  // the closing quote.
  const bool lineEnds = offending == '\n' || offending == '\r';
  if (has("missing closing quote") || (has("control character") && lineEnds)) {
    return "a text is not closed with a double quote";
  }
  // Has to come before the tests for "expected end of input", because "unexpected end of input"
  // contains those words too.
  if (has("unexpected end of input")) return "the file ends before the preset does (a closing '}' is missing)";
  // The text as far as the byte it fails at, which messages show escaped.
  const std::size_t quote = text.rfind('"', at);
  const std::string opened = quote == std::string::npos ? std::string() : text.substr(quote, at - quote + 1);
  if (has("ill-formed UTF-8")) return "a byte that is not UTF-8 in the text " + opened;
  if (has("control character")) {
    return "a control character in the text " + opened + "; write it with a backslash (\\n, \\u0000)";
  }
  if (offending == '/' && has("expected end of input")) return "JSON has no comments";
  if (has("expected end of input")) return "more after the preset's closing '}'";
  if (has("invalid literal")) {
    // The parser can fail in the middle of a word or just behind it: for tru} it fails at the
    // brace, and going back from there finds tru.
    std::size_t start = at;
    while (start > 0 && wordCharacter(text[start - 1])) --start;
    std::size_t end = start;
    while (end < text.size() && wordCharacter(text[end])) ++end;
    const std::string word = text.substr(start, end - start);
    if (!word.empty() && word.front() == '\'') return "JSON takes double quotes, not single ones (" + word + ")";
    if (!word.empty() && has("object key")) return "'" + word + "' is not a key; a key goes in double quotes (\"" + word + "\")";
    if (!word.empty() && std::isalpha(static_cast<unsigned char>(word.front())) != 0) {
      return "'" + word + "' is not a value; a text goes in double quotes (\"" + word + "\")";
    }
    return "'" + word + "' is not a JSON number (write 0.5 or 5, not .5 or +5)";
  }
  return parserWhy;
}

// depth_ is 0 outside the object, 1 among its own keys and 2 inside values, and key_ is the last
// key read; together they decide what a callback accepts. Accepted values go straight into the
// Preset, so after a refusal it is only partly filled. The text and the preset are held by
// reference and must outlive the reader.
class PresetReader : public nlohmann::json_sax<Json> {
 public:
  PresetReader(const std::string& text, Preset& preset) : text_(text), preset_(preset) { read_.furthest = text.data(); }

  ReadPosition* read() { return &read_; }

  bool null() override { return scalar("null", false); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false", false); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value), true); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value), true); }
  // Keeps the number as the file writes it, so it is not rounded to a double and printed again.
  bool number_float(number_float_t, const string_t& text) override { return scalar(text, true); }
  bool string(string_t& value) override { return scalar(value, true, true); }
  bool binary(binary_t&) override { return refuse("unexpected binary value"); }

  bool start_object(std::size_t) override {
    if (depth_ == 0 || (depth_ == 1 && key_ == "values")) {
      ++depth_;
      return true;
    }
    return refuse(depth_ == 0 ? "" : "'" + key_ + "' cannot hold an object");
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    return refuse(depth_ == 0 ? "a preset is a JSON object" : "'" + key_ + "' cannot hold a list");
  }
  bool end_array() override { return true; }
  bool key(string_t& key) override {
    key_ = key;
    // Compared with exact case, so Plugin is an unknown key. The folding below matters for the ids
    // under values, which findParam matches in any case.
    if (depth_ == 1 && key != "plugin" && key != "program" && key != "values") {
      return refuse("unknown key '" + key + "' (a preset has plugin, program and values)");
    }
    // A parameter is one whatever the letter case, as it is read.
    std::string folded = key;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto seen = (depth_ == 1 ? topKeys_ : valueKeys_).emplace(folded, currentLine());
    if (!seen.second) {
      return refuse("duplicate key '" + key + "' (first on line " + std::to_string(seen.first->second) + ")");
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library puts the place in front of the reason, up to "column 9: ", and only what follows
    // is kept. A message without a column stays whole.
    std::string why = ex.what();
    const std::size_t column = why.find("column ");
    const std::size_t colon = column == std::string::npos ? std::string::npos : why.find(": ", column);
    if (colon != std::string::npos) why = why.substr(colon + 2);
    // Tells parsePreset that the text is not JSON, as opposed to JSON that is no preset; the exit
    // code depends on it.
    syntaxError_ = true;
    message_ = location(position) + ": not valid JSON: " + plainSyntaxError(text_, position, why);
    return false;
  }

  bool syntaxError() const { return syntaxError_; }
  const std::string& message() const { return message_; }

 private:
  // The line of the last character read that is not white space: the parser
  // reads one character past a number.
  int currentLine() const { return read_.solidLine; }
  // Only for the one syntax error, which ends the reading.
  int lineAt(std::size_t position) const {
    // Position 10 counts the line breaks in the first 9 characters, so a line break that is itself
    // the failing character belongs to the line it ends.
    const std::size_t last = std::min(position == 0 ? 0 : position - 1, text_.size());
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(last), '\n'));
  }
  std::string location(std::size_t position) const { return preset_.path + ":" + std::to_string(lineAt(position)); }

  bool refuse(const std::string& why) {
    message_ = preset_.path + ":" + std::to_string(currentLine()) + ": " + (why.empty() ? "a preset is a JSON object" : why);
    return false;
  }

  // usable is false for null, true and false, and isText is true only for quoted values. Under
  // values, 700 and "700" are stored alike.
  bool scalar(const std::string& text, bool usable, bool isText = false) {
    const int line = currentLine();
    if (depth_ == 0) return refuse("a preset is a JSON object");
    if (depth_ == 1) {
      if (key_ == "values") return refuse("'values' holds an object of parameter ids and values");
      // Here key_ is plugin or program: key() lets nothing else through but values, which has just
      // been refused.
      if (!isText) return refuse("'" + key_ + "' is a text");
      (key_ == "plugin" ? preset_.plugin : preset_.program) = text;
      (key_ == "plugin" ? preset_.pluginLine : preset_.programLine) = line;
      return true;
    }
    if (!usable) return refuse(key_ + ": " + text + " is not a value (give a number, a text with a unit, or a choice name)");
    preset_.values.push_back(PresetValue{key_, text, line});
    return true;
  }

  const std::string& text_;
  Preset& preset_;
  ReadPosition read_;
  int depth_ = 0;
  std::string key_;
  std::map<std::string, int> topKeys_;    // key, in lower case, and its line
  std::map<std::string, int> valueKeys_;
  bool syntaxError_ = false;
  std::string message_;
};

}  // namespace

Preset parsePreset(const std::string& text, const std::string& path) {
  Preset preset;
  preset.path = path;
  PresetReader reader(text, preset);
  const CountingIterator begin(text.data(), reader.read());
  const CountingIterator end(text.data() + text.size(), reader.read());
  if (!Json::sax_parse(begin, end, &reader)) {
    throw Failure(reader.syntaxError() ? kExitInput : kExitSetting, reader.message());
  }
  return preset;
}

Preset readPreset(const std::string& path) {
  const std::vector<uint8_t> bytes = readSettingFile(path, "preset");
  // The mistake of giving the binary state where the readable preset goes.
  if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, kStateCode)) {
    throw Failure(kExitInput, "cannot read preset " + path + ": it is a plug-in state, not a preset; give it with --state-in");
  }
  return parsePreset(std::string(bytes.begin(), bytes.end()), path);
}

// The name is checked before the plug-in is touched. Values then go in one by one in file order,
// so when one is refused, the program and the values before it stay set.
void applyPreset(PluginHost& plugin, const Preset& preset, const Reporter& reporter) {
  const std::string at = preset.path + ":";
  if (!preset.plugin.empty() && !sameIgnoringCase(preset.plugin, plugin.effectName())) {
    throw Failure(kExitSetting, at + std::to_string(preset.pluginLine) + ": a preset for " + preset.plugin +
                                    ", not for " + plugin.effectName());
  }
  if (!preset.program.empty()) {
    try {
      plugin.setProgram(findProgram(plugin, preset.program));
    } catch (const Failure& failure) {
      throw Failure(failure.code, at + std::to_string(preset.programLine) + ": " + failure.message());
    }
  }
  const Description& description = plugin.description();
  for (const PresetValue& v : preset.values) {
    const std::string where = at + std::to_string(v.line) + ": ";
    const ParamInfo* param = nullptr;
    try {
      // Ids must be complete here; false turns off matching by prefix.
      param = &findParam(description, v.id, false);
    } catch (const Failure& failure) {
      throw Failure(failure.code, where + failure.message());
    }
    // The text in front of the messages becomes path:7: decay=0.7s, for example. applyValue adds
    // it to its own failures, so no catch is needed.
    applyValue(plugin, *param, v.value, where + v.id + "=" + v.value, reporter);
  }
}

}  // namespace render
