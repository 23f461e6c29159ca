// The 'MPcs' request: a one-line JSON description of the plug-in, and setting
// or reading all parameters at once as plain values.
#include <cmath>
#include <cstring>
#include <string>

#include "framework/state/descriptor.h"

#include "framework/params/number_text.h"

namespace mpc {
namespace {

const char* const kKindNames[] = {"int", "bool", "choice"};  // indexed by kind - 1

// Kinds 1 to 3 index the table shifted by one, so kind 2 reads kKindNames[1], "bool". Kind 0 and
// values outside the table read as "float", so the lookup cannot leave the array.
const char* kindName(ParamKind kind) {
  const auto k = static_cast<int32_t>(kind);
  return k >= 1 && k <= 3 ? kKindNames[k - 1] : "float";
}

// Works by length, so a zero byte inside the text is escaped instead of ending it. Bytes from 0x80
// up are copied as they are: the output is valid UTF-8 only if the input is.
void appendJsonString(std::string& out, const char* text, std::size_t length) {
  static const char kHexDigits[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, because where char is signed a byte such as 0xC3 would be negative, pass the test
    // for control characters below and index kHexDigits out of range.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

void appendJsonString(std::string& out, const std::string& text) {
  appendJsonString(out, text.data(), text.size());
}

// Zero-terminated identity texts end at their first zero byte.
void appendJsonText(std::string& out, const char* text) {
  // A null text is written as an empty JSON string, and strlen is not called on it.
  appendJsonString(out, text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0);
}

// "%.9g" digits whatever the process locale. JSON has no infinity or NaN, so
// a non-finite value (no declaration of ours has one) is written as null.
void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += formatShortest9(value);
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// "[a,b,...]", each item written by appendItem(item, index).
template <typename T, typename AppendItem>
void appendArray(std::string& out, const std::vector<T>& items, AppendItem appendItem) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives "[]" and no comma
    // trails.
    if (i > 0) out += ',';
    appendItem(items[i], i);
  }
  out += ']';
}
}  // namespace

void writeDescriptor(const PluginIdentity& identity, const std::vector<Param>& params,
                     const std::vector<Program>& programs, std::string& out) {
  out.clear();  // keeps its capacity
  out += "{\"sdkTools\":1,\"name\":";
  appendJsonText(out, identity.name);
  out += ",\"vendor\":";
  appendJsonText(out, identity.vendor);
  out += ",\"uniqueId\":";
  // Printed as an unsigned integer, so an identifier of -1 reads 4294967295. appendNumber would
  // keep only nine significant digits and could round a ten-digit identifier.
  out += std::to_string(static_cast<uint32_t>(identity.uniqueId));
  out += ",\"version\":";
  appendNumber(out, identity.version);
  out += ",\"isInstrument\":";
  appendBool(out, identity.isInstrument);
  out += ",\"mpe\":";
  appendBool(out, identity.mpe);
  out += ",\"numInputs\":";
  appendNumber(out, identity.numInputs);
  out += ",\"numOutputs\":";
  appendNumber(out, identity.numOutputs);
  out += ",\"params\":";
  appendArray(out, params, [&out](const Param& p, std::size_t i) {
    out += "{\"index\":";
    // The index is the position in the table, the same order in which setAllPlain and getAllPlain
    // pass their values.
    appendNumber(out, static_cast<double>(i));
    out += ",\"id\":";
    appendJsonString(out, p.id);
    out += ",\"name\":";
    appendJsonString(out, p.name);
    out += ",\"unit\":";
    appendJsonString(out, p.unit);
    out += ",\"kind\":";
    appendJsonText(out, kindName(p.kind));
    out += ",\"min\":";
    appendNumber(out, p.min);
    out += ",\"max\":";
    appendNumber(out, p.max);
    out += ",\"default\":";
    appendNumber(out, p.defaultValue);
    out += ",\"skew\":";
    appendNumber(out, p.skew);
    out += ",\"log\":";
    appendBool(out, p.logarithmic);
    out += ",\"decimals\":";
    appendNumber(out, p.decimals);
    out += ",\"choices\":";
    appendArray(out, p.choices, [&out](const std::string& choice, std::size_t) { appendJsonString(out, choice); });
    out += '}';
  });
  out += ",\"programs\":";
  appendArray(out, programs, [&out](const Program& program, std::size_t) {
    out += "{\"name\":";
    appendJsonString(out, program.name);
    out += ",\"values\":";
    // Nine significant digits are enough to get the same float32 back from the text.
    appendArray(out, program.values, [&out](float value, std::size_t) { appendNumber(out, value); });
    out += '}';
  });
  out += '}';
}

// No size comes with the record, so the caller must pass at least 4 readable bytes for the count
// and, when it matches, 4 more per parameter.
bool setAllPlain(const void* record, int32_t numParams, ValueStore& store) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  int32_t count = 0;
  std::memcpy(&count, bytes, sizeof count);
  // Checked before the loop, since the count bounds both the reads from the record and the indices
  // given to the store.
  if (count != numParams) return false;
  for (int32_t i = 0; i < count; ++i) {
    float plain = 0.0f;
    // Copied bytewise because the record need not be aligned for a float. Parameter 2 lies at byte
    // 4 + 4 * 2 = 12.
    std::memcpy(&plain, bytes + sizeof count + sizeof plain * static_cast<std::size_t>(i), sizeof plain);
    store.storePlain(i, plain);  // a NaN leaves that parameter unchanged
  }
  return true;
}

// The caller must provide room for 4 bytes per parameter. Unlike the record setAllPlain takes,
// values starts with the first float and holds no count.
int32_t getAllPlain(const std::vector<Param>& params, const ValueCells& cells, void* values) {
  auto* bytes = static_cast<uint8_t*>(values);
  const auto count = static_cast<int32_t>(params.size());
  for (int32_t i = 0; i < count; ++i) {
    const float plain = params[static_cast<std::size_t>(i)].toPlain(cellValue(cells, i));
    std::memcpy(bytes + sizeof plain * static_cast<std::size_t>(i), &plain, sizeof plain);
  }
  return count;
}

}  // namespace mpc
