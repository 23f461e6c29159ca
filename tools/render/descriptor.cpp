#include "tools/render/descriptor.h"

#include <cstdlib>
#include <utility>

#include "tools/render/failure.h"

namespace render {
namespace {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* member(const char* key) const {
    for (const auto& m : members) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
};

// Recursive descent over the whole text; any syntax error ends the parse.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  bool read(JsonValue& value) {
    if (!readValue(value, 0)) return false;
    skipSpace();
    return pos_ == text_.size();
  }

 private:
  static constexpr int kMaxDepth = 32;

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool literal(const char* word) {
    std::size_t n = 0;
    while (word[n] != '\0') ++n;
    if (text_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }

  bool readValue(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    skipSpace();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return readObject(value, depth);
    if (c == '[') return readArray(value, depth);
    if (c == '"') {
      value.type = JsonValue::Type::String;
      return readString(value.text);
    }
    if (literal("true")) {
      value.type = JsonValue::Type::Bool;
      value.boolean = true;
      return true;
    }
    if (literal("false")) {
      value.type = JsonValue::Type::Bool;
      return true;
    }
    if (literal("null")) return true;
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    value.number = std::strtod(start, &end);
    if (end == start) return false;
    value.type = JsonValue::Type::Number;
    pos_ += static_cast<std::size_t>(end - start);
    return true;
  }

  bool readObject(JsonValue& value, int depth) {
    value.type = JsonValue::Type::Object;
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      std::pair<std::string, JsonValue> member;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !readString(member.first)) return false;
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return false;
      ++pos_;
      if (!readValue(member.second, depth + 1)) return false;
      value.members.push_back(std::move(member));
      skipSpace();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_++] == '}') return true;
      if (text_[pos_ - 1] != ',') return false;
    }
  }

  bool readArray(JsonValue& value, int depth) {
    value.type = JsonValue::Type::Array;
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!readValue(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      skipSpace();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_++] == ']') return true;
      if (text_[pos_ - 1] != ',') return false;
    }
  }

  // Escapes as the plug-in writes them; \u escapes below 0x80 become that
  // byte, others a UTF-8 sequence (no surrogate pairs: names need none).
  bool readString(std::string& out) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return false;
          const std::string hex = text_.substr(pos_, 4);
          char* end = nullptr;
          const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return false;
          pos_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

std::string textOf(const JsonValue& object, const char* key) {
  const JsonValue* v = object.member(key);
  return v != nullptr && v->type == JsonValue::Type::String ? v->text : std::string();
}

double numberOf(const JsonValue& object, const char* key, double fallback) {
  const JsonValue* v = object.member(key);
  return v != nullptr && v->type == JsonValue::Type::Number ? v->number : fallback;
}

[[noreturn]] void badDescription(const char* why) {
  throw Failure(kExitPlugin, std::string("the plug-in's JSON description is unusable: ") + why);
}

}  // namespace

int32_t Description::findParam(const std::string& id) const {
  for (const ParamInfo& p : params) {
    if (p.id == id) return p.index;
  }
  return -1;
}

Description parseDescription(const std::string& json) {
  JsonValue root;
  if (!JsonReader(json).read(root)) badDescription("not valid JSON");
  if (root.type != JsonValue::Type::Object) badDescription("not a JSON object");
  Description description;
  const JsonValue* params = root.member("params");
  if (params == nullptr || params->type != JsonValue::Type::Array) badDescription("no parameter list");
  for (const JsonValue& p : params->items) {
    if (p.type != JsonValue::Type::Object) badDescription("a parameter is not an object");
    ParamInfo info;
    info.index = static_cast<int32_t>(numberOf(p, "index", static_cast<double>(description.params.size())));
    info.id = textOf(p, "id");
    info.name = textOf(p, "name");
    info.unit = textOf(p, "unit");
    info.kind = textOf(p, "kind");
    info.min = numberOf(p, "min", 0.0);
    info.max = numberOf(p, "max", 1.0);
    if (const JsonValue* choices = p.member("choices")) {
      for (const JsonValue& c : choices->items) {
        if (c.type == JsonValue::Type::String) info.choices.push_back(c.text);
      }
    }
    description.params.push_back(std::move(info));
  }
  if (const JsonValue* programs = root.member("programs")) {
    for (const JsonValue& p : programs->items) description.programs.push_back(textOf(p, "name"));
  }
  return description;
}

}  // namespace render
