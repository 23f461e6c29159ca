// Host requests: answers from the base object's members and texts copied with
// fixed limits; every decision is the base object's.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/host/conversions.h"
#include "framework/host/effect_record.h"

namespace mpc {
namespace {

// Four-character codes of effVendorSpecific, first character most significant.
constexpr int32_t kMpeSettingsCode = 0x4D504573;  // 'MPEs'
constexpr int32_t kDescriptorCode = 0x4D506373;   // 'MPcs'

// VST 2.4, in the interface's own notation.
constexpr intptr_t kVstVersion = 2400;
constexpr intptr_t kMidiChannels = 16;

// Characters copied at most; the terminating zero comes on top.
constexpr std::size_t kProgramNameChars = 24;
constexpr std::size_t kParamTextChars = 31;
constexpr std::size_t kEffectNameChars = 32;
constexpr std::size_t kVendorTextChars = 64;
constexpr std::size_t kPropertyLabelChars = 63;
constexpr std::size_t kPropertyShortLabelChars = 7;

constexpr const char* kNoProgramName = "Default";

// The destination must hold maxChars + 1 bytes. A null text yields an empty string. The limit
// counts bytes, so a longer text is simply cut: with a limit of 7, "Resonance" becomes "Resonan"
// plus the zero.
void copyText(void* destination, const char* text, std::size_t maxChars) {
  char* out = static_cast<char*>(destination);
  std::size_t n = 0;
  if (text != nullptr) {
    for (; n < maxChars && text[n] != '\0'; ++n) out[n] = text[n];
  }
  out[n] = '\0';
}

// Saturates instead of wrapping: where intptr_t has 64 bits, a plain cast would turn 4294967296
// into 0, a valid program index, while this gives the int32 maximum.
int32_t toInt32(intptr_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Truncation toward zero that stays defined for ranges beyond int32.
int32_t truncateToInt32(float value) {
  // The negated comparison is also true for NaN, which then becomes 0. Exactly -2147483648 takes
  // this path too and still yields the right value.
  if (!(value > -2147483648.0f)) return std::isnan(value) ? 0 : std::numeric_limits<int32_t>::min();
  // Compared with 2^31 because the int32 maximum itself has no exact float form; casting a float
  // at or above 2^31 would be undefined.
  if (!(value < 2147483648.0f)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// --- Capabilities ------------------------------------------------------------

enum class CanDo { ReceivesEvents, SendsEvents, Yes, Mpe, No };

struct Capability {
  const char* text;
  CanDo answer;
};

// Each text maps to a kind of answer rather than a number, since several answers depend on the
// instance being asked.
constexpr Capability kCapabilities[] = {
    {"receiveVstEvents", CanDo::ReceivesEvents},
    {"receiveVstMidiEvent", CanDo::ReceivesEvents},
    {"sendVstEvents", CanDo::SendsEvents},
    {"sendVstMidiEvent", CanDo::SendsEvents},
    {"receiveVstTimeInfo", CanDo::Yes},
    {"MPE", CanDo::Mpe},
    {"mpcMPESettings", CanDo::Mpe},
    {"bypass", CanDo::No},
    {"offline", CanDo::No},
};

// Answers 1 for yes, -1 for no and 0 for not known, which is also the result for a text missing
// from the table. The text must not be null, as strcmp reads it; dispatchRequest checks that
// first.
intptr_t canDo(const Plugin& plugin, const char* text) {
  for (const Capability& capability : kCapabilities) {
    if (std::strcmp(text, capability.text) != 0) continue;
    switch (capability.answer) {
      case CanDo::ReceivesEvents: return plugin.isInstrument || plugin.receivesMidi ? 1 : -1;
      case CanDo::SendsEvents: return plugin.sendsMidi ? 1 : -1;
      case CanDo::Yes: return 1;
      // Without an MPE parameter the answer is 0, the same as for an unknown text, not a firm -1.
      case CanDo::Mpe: return plugin.mpeEnabledParam >= 0 ? 1 : 0;
      case CanDo::No: return -1;
    }
  }
  return 0;
}

// --- Programs ------------------------------------------------------------------

void currentProgramName(const Plugin& plugin, void* ptr) {
  if (ptr == nullptr) return;
  const char* text = "";
  // An instance without programs presents one named "Default", matching the count of 1 that
  // openEffect writes into the record; programNameIndexed follows the same rule for index 0.
  if (plugin.programs.empty()) {
    text = kNoProgramName;
  } else if (plugin.currentProgram >= 0 && plugin.currentProgram < plugin.numPrograms()) {
    text = plugin.programs[static_cast<std::size_t>(plugin.currentProgram)].name.c_str();
  }
  // With programs present but currentProgram out of range, this writes an empty string, so the
  // host does not read leftovers in its buffer.
  copyText(ptr, text, kProgramNameChars);
}

intptr_t programNameIndexed(const Plugin& plugin, int32_t index, void* ptr) {
  if (index < 0) return 0;
  const char* text = nullptr;
  if (plugin.programs.empty()) {
    if (index != 0) return 0;
    text = kNoProgramName;
  } else {
    if (index >= plugin.numPrograms()) return 0;
    text = plugin.programs[static_cast<std::size_t>(index)].name.c_str();
  }
  // A null buffer still answers 1, so the result tells whether the program exists and not whether
  // a name was copied.
  if (ptr != nullptr) copyText(ptr, text, kProgramNameChars);
  return 1;
}

// --- Properties --------------------------------------------------------------------

intptr_t pinProperties(int32_t index, int32_t count, const char* prefix, void* ptr) {
  if (index < 0 || index >= count || ptr == nullptr) return 0;
  VstPinProperties properties;
  // Zeroes the whole structure, including fields not set below, because all its bytes are copied
  // to the host at the end.
  std::memset(&properties, 0, sizeof properties);
  const std::string number = std::to_string(index + 1);
  // Indices count from 0 but labels from 1: index 0 with prefix "In" gives "In 1" here and "In1"
  // as the short label. The limit is one below the array size to leave room for the terminating
  // zero.
  copyText(properties.label, (std::string(prefix) + " " + number).c_str(), sizeof properties.label - 1);
  copyText(properties.shortLabel, (prefix + number).c_str(), sizeof properties.shortLabel - 1);
  // Pins pair up as stereo pairs from pin 0; an unpaired last pin is only active.
  const bool firstOfPair = index % 2 == 0 && index + 1 < count;
  // With three pins, pin 0 is active and stereo, while pins 1 and 2 are only active: pin 1 is the
  // second of its pair and pin 2 has no partner.
  properties.flags = firstOfPair ? kVstPinIsActive | kVstPinIsStereo : kVstPinIsActive;
  std::memcpy(ptr, &properties, sizeof properties);
  return 1;
}

intptr_t parameterProperties(const Plugin& plugin, int32_t index, void* ptr) {
  if (!plugin.isValidParam(index) || ptr == nullptr) return 0;
  const Param& param = plugin.params[static_cast<std::size_t>(index)];
  VstParameterProperties properties;
  std::memset(&properties, 0, sizeof properties);
  copyText(properties.label, param.name.c_str(), kPropertyLabelChars);
  // Both labels come from the same name; the short one is its first 7 bytes.
  copyText(properties.shortLabel, param.name.c_str(), kPropertyShortLabelChars);
  switch (param.kind) {
    case ParamKind::Int:
    case ParamKind::Choice:
      // The range fields count only when these flags are set, so flags and values are filled in
      // together. Choice shares the path because its values are whole steps too.
      properties.flags |= kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
      properties.minInteger = truncateToInt32(param.min);
      properties.maxInteger = truncateToInt32(param.max);
      properties.stepInteger = 1;
      properties.largeStepInteger = 1;
      break;
    case ParamKind::Bool:
      // A switch needs no range; the integer fields stay zero from the memset.
      properties.flags |= kVstParameterIsSwitch;
      break;
    case ParamKind::Float:
    // Continuous parameters carry only their labels, with no flags set.
    default:
      break;
  }
  std::memcpy(ptr, &properties, sizeof properties);
  return 1;
}

}  // namespace

// Dispatcher thread. Anything not answered here answers 0 and changes nothing.
intptr_t dispatchRequest(Plugin& plugin, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Several requests build strings and may throw; dispatcherProc catches that and answers 0. The
  // meaning of index, value, ptr and opt changes with the opcode.
  switch (opcode) {
    case effSetProgram:
      plugin.setProgram(toInt32(value));
      return 0;
    case effGetProgram:
      return plugin.currentProgram;
    case effGetProgramName:
      currentProgramName(plugin, ptr);
      return 0;
    case effGetParamLabel:
      // An invalid index leaves the host's buffer as it was, here and in the two text requests
      // that follow.
      if (plugin.isValidParam(index) && ptr != nullptr) {
        copyText(ptr, plugin.params[static_cast<std::size_t>(index)].unit.c_str(), kParamTextChars);
      }
      return 0;
    case effGetParamDisplay:
      if (plugin.isValidParam(index) && ptr != nullptr) {
        copyText(ptr, plugin.getParameterDisplay(index).c_str(), kParamTextChars);
      }
      return 0;
    case effGetParamName:
      if (plugin.isValidParam(index) && ptr != nullptr) {
        copyText(ptr, plugin.params[static_cast<std::size_t>(index)].name.c_str(), kParamTextChars);
      }
      return 0;
    case effSetSampleRate:
      plugin.setSampleRate(static_cast<double>(opt));
      return 0;
    case effSetBlockSize:
      plugin.setBlockSize(toInt32(value));
      return 0;
    case effMainsChanged:
      // Only switching on is acted upon; a value of 0, switching off, does nothing here.
      if (value != 0) plugin.resume();
      return 0;
    case effGetChunk: {
      if (ptr == nullptr) return 0;
      // The host receives a pointer into these bytes, not a copy. getChunk must therefore return a
      // reference to storage the plug-in keeps; a temporary would be gone once this case returns.
      const auto& bytes = plugin.getChunk();
      *static_cast<const void**>(ptr) = bytes.data();
      return static_cast<intptr_t>(bytes.size());
    }
    case effSetChunk:
      return plugin.setChunk(ptr, value);
    case effProcessEvents:
      receiveEvents(plugin, static_cast<const VstEvents*>(ptr));
      // Answers 1 even when the list was null or some of its events were dropped.
      return 1;
    case effCanBeAutomated:
      // The conditional operator binds last, so the index is checked before params is read, and an
      // invalid index answers 0.
      return plugin.isValidParam(index) && plugin.params[static_cast<std::size_t>(index)].automatable ? 1 : 0;
    case effString2Parameter:
      return plugin.setParameterText(index, static_cast<const char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
      return programNameIndexed(plugin, index, ptr);
    case effGetInputProperties:
      return pinProperties(index, plugin.numInputs, "In", ptr);
    case effGetOutputProperties:
      return pinProperties(index, plugin.numOutputs, "Out", ptr);
    case effGetPlugCategory:
      return plugin.isInstrument ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName:
      // The answer is 1 even without a buffer, as for the vendor and product texts below.
      if (ptr != nullptr) copyText(ptr, plugin.name, kEffectNameChars);
      return 1;
    case effGetVendorString:
      if (ptr != nullptr) copyText(ptr, plugin.vendor, kVendorTextChars);
      return 1;
    case effGetProductString:
      if (ptr != nullptr) copyText(ptr, plugin.name, kVendorTextChars);  // the product is the effect
      return 1;
    case effGetVendorVersion:
      return plugin.version;
    case effVendorSpecific:
      // Here index holds the four-character code and value the command within it; an unknown code
      // answers 0.
      if (index == kMpeSettingsCode) return handleMpeRequest(plugin, value, ptr);
      if (index == kDescriptorCode) return plugin.describePlugin(value, ptr);
      return 0;
    case effCanDo:
      return ptr == nullptr ? 0 : canDo(plugin, static_cast<const char*>(ptr));
    case effGetTailSize:
      return plugin.tailSize;
    case effGetParameterProperties:
      return parameterProperties(plugin, index, ptr);
    case effGetVstVersion:
      return kVstVersion;
    case effSetProcessPrecision:
      // Agrees with the record, where openEffect leaves processDoubleReplacing null: accepting
      // 64-bit processing would promise a callback that does not exist.
      return value == 0 ? 1 : 0;  // 32-bit float processing only
    case effGetNumMidiInputChannels:
      // Uses the same condition as the receive entries in canDo; the two must change together, or
      // the host gets conflicting answers.
      return plugin.isInstrument || plugin.receivesMidi ? kMidiChannels : 0;
    case effGetNumMidiOutputChannels:
      return plugin.sendsMidi ? kMidiChannels : 0;
    default:
      return 0;
  }
}

}  // namespace mpc
