// The 'MPcs' request: a one-line JSON description of the plug-in, and setting
// or reading all parameters at once as plain values.
#include <cmath>
#include <cstring>
#include <string>

#include "framework/host/plugin.h"
#include "framework/params/number_text.h"

namespace mpc {
namespace {

enum DescriptorCommand : intptr_t {
  kDescribe = 1,
  kSetAllPlain = 2,
  kGetAllPlain = 3,
};

const char* const kKindNames[] = {"int", "bool", "choice"};  // indexed by kind - 1

const char* kindName(ParamKind kind) {
  const auto k = static_cast<int32_t>(kind);
  return k >= 1 && k <= 3 ? kKindNames[k - 1] : "float";
}

void appendJsonString(std::string& out, const char* text, std::size_t length) {
  static const char kHexDigits[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < length; ++i) {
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

}  // namespace

// Dispatcher thread.
intptr_t Plugin::describePlugin(intptr_t subcommand, void* ptr) {
  if (ptr == nullptr) return 0;
  switch (subcommand) {
    case kDescribe: {
      std::string& out = descriptorText;
      out.clear();  // keeps its capacity
      out += "{\"sdkTools\":1,\"name\":";
      appendJsonText(out, name);
      out += ",\"vendor\":";
      appendJsonText(out, vendor);
      out += ",\"uniqueId\":";
      out += std::to_string(static_cast<uint32_t>(uniqueId));
      out += ",\"version\":";
      appendNumber(out, version);
      out += ",\"isInstrument\":";
      appendBool(out, isInstrument);
      out += ",\"mpe\":";
      appendBool(out, mpeEnabledParam >= 0);
      out += ",\"numInputs\":";
      appendNumber(out, numInputs);
      out += ",\"numOutputs\":";
      appendNumber(out, numOutputs);
      out += ",\"params\":[";
      for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        if (i > 0) out += ',';
        out += "{\"index\":";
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
        out += ",\"choices\":[";
        for (std::size_t c = 0; c < p.choices.size(); ++c) {
          if (c > 0) out += ',';
          appendJsonString(out, p.choices[c]);
        }
        out += "]}";
      }
      out += "],\"programs\":[";
      for (std::size_t i = 0; i < programs.size(); ++i) {
        const Program& program = programs[i];
        if (i > 0) out += ',';
        out += "{\"name\":";
        appendJsonString(out, program.name);
        out += ",\"values\":[";
        for (std::size_t v = 0; v < program.values.size(); ++v) {
          if (v > 0) out += ',';
          appendNumber(out, program.values[v]);
        }
        out += "]}";
      }
      out += "]}";
      // std::string keeps a zero byte after the text, which hosts may rely on.
      *static_cast<const char**>(ptr) = out.c_str();
      return static_cast<intptr_t>(out.size());
    }
    case kSetAllPlain: {
      const auto* record = static_cast<const uint8_t*>(ptr);
      int32_t count = 0;
      std::memcpy(&count, record, sizeof count);
      if (count != numParams()) return 0;
      for (int32_t i = 0; i < count; ++i) {
        float plain = 0.0f;
        std::memcpy(&plain, record + sizeof count + sizeof plain * static_cast<std::size_t>(i), sizeof plain);
        setParameterPlain(i, plain);  // a NaN leaves that parameter unchanged
      }
      resetPending.store(true, std::memory_order_release);
      return count;
    }
    case kGetAllPlain: {
      auto* values = static_cast<uint8_t*>(ptr);
      for (int32_t i = 0; i < numParams(); ++i) {
        const float plain = plainValue(i);
        std::memcpy(values + sizeof plain * static_cast<std::size_t>(i), &plain, sizeof plain);
      }
      return numParams();
    }
    default:
      return 0;
  }
}

}  // namespace mpc
