// The base object's operations: defaults of the virtual operations, and the
// parameter, program and state members, which forward to the tables' logic.
#include "framework/base/plugin.h"

#include <cstdarg>
#include <cstdio>

#include "framework/base/param_count.h"
#include "framework/state/chunk.h"
#include "framework/state/descriptor.h"

namespace mpc {
namespace {

// The object's stores and host reports, as the tables' logic calls them.
class PluginValues final : public ValueStore {
 public:
  explicit PluginValues(Plugin& plugin) : plugin_(plugin) {}
  // Both stores go through the plugin's own setters, so parameterChanged still runs for a program
  // or chunk value just as for a single edit.
  void storeNormalized(int32_t index, float normalized) override { plugin_.setParameterNormalized(index, normalized); }
  void storePlain(int32_t index, float plain) override { plugin_.setParameterPlain(index, plain); }
  // Storing does not tell the host; it hears of a change only when the tables' logic calls this as
  // well.
  void reportChange(int32_t index, float normalized) override {
    if (plugin_.notifier != nullptr) plugin_.notifier->parameterChanged(index, normalized);
  }

 private:
  Plugin& plugin_;
};

}  // namespace

Plugin::Plugin() {
  // Unlike the six named roles, this array has no initializer in the class, so without the fill
  // its 13 entries would be indeterminate.
  reservedRoles.fill(-1);
}

Plugin::~Plugin() = default;

void Plugin::prepare(double, int32_t) {}
void Plugin::reset() {}
float Plugin::outputTrim() { return 1.0f; }
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::writeExtraState(std::vector<uint8_t>&) {}
void Plugin::readExtraState(const uint8_t*, uint32_t) {}
bool Plugin::formatParameter(int32_t, float, std::string&) { return false; }

// --- Parameters ------------------------------------------------------------------

int32_t Plugin::addParameter(const Param& descriptor) { return registerParam(params, paramValues, descriptor); }

bool checkParameterCount(const Plugin& plugin, int32_t expected) {
  if (plugin.numParams() == expected) return true;
  // Passing a null pointer for %s is undefined, hence the empty string.
  pluginLog("%s: parameter count mismatch", plugin.name != nullptr ? plugin.name : "");
  return false;
}

void Plugin::setParameterNormalized(int32_t index, float normalized) {
  float plain = 0.0f;
  // The effect's hook runs only when the store returns true, and receives the plain value that the
  // store left in the local.
  if (storeNormalized(params, paramValues, index, normalized, plain)) parameterChanged(index, plain);
}

// Converts first and then takes the normalized path, so there is one place that writes the cell
// and calls the hook. A failed conversion stores nothing.
void Plugin::setParameterPlain(int32_t index, float plain) {
  float normalized = 0.0f;
  if (normalizedForPlain(params, index, plain, normalized)) setParameterNormalized(index, normalized);
}

std::string Plugin::getParameterDisplay(int32_t index) {
  std::string text;
  const float plain = plainValue(index);
  // The effect's own text wins; the parameter's standard formatting is the fallback. The index is
  // not checked here, so an invalid one would read outside params.
  if (formatParameter(index, plain, text)) return text;
  return params[static_cast<std::size_t>(index)].formatValue(plain);
}

bool Plugin::setParameterText(int32_t index, const char* text) {
  if (!isValidParam(index) || text == nullptr) return false;
  float plain = 0.0f;
  // Rejected text returns before the store, leaving the current value as it was.
  if (!parseValueText(params[static_cast<std::size_t>(index)], text, plain)) return false;
  setParameterPlain(index, plain);
  return true;
}

// --- Programs --------------------------------------------------------------------

void Plugin::addProgram(const char* programName, std::vector<float> values) {
  programs.push_back(Program{programName != nullptr ? programName : "", std::move(values)});
}

void Plugin::addProgram(const char* programName, std::initializer_list<ProgramPair> pairs) {
  // The pairs are resolved against params as it stands now, so the parameters must be declared
  // before the programs.
  addProgram(programName, programValues(params, pairs));
}

uint32_t Plugin::lockMask() const {
  // The mpc:: qualifier is needed: inside the class the plain name finds this member and hides the
  // free function.
  return mpc::lockMask(params, paramValues, mpeEnabledParam, lockSwitchA, lockSwitchB);
}

bool Plugin::isLocked(int32_t index, uint32_t mask) const { return mpc::isLocked(lockGroups, index, mask); }

void Plugin::setProgram(int32_t index) {
  if (index < 0 || programs.empty() || index >= numPrograms()) return;
  currentProgram = index;
  PluginValues values(*this);
  // The lock mask is computed once, before any value is applied, so a program that changes a lock
  // switch cannot alter the mask partway through.
  applyProgram(programs[static_cast<std::size_t>(index)], paramValues, lockGroups, lockMask(), values);
  // The reset is left to the audio thread, which exchanges the flag for false at the start of its
  // next block. Several requests before that block therefore give one reset.
  resetPending.store(true, std::memory_order_release);
  if (notifier != nullptr) notifier->displayChanged();
}

// --- State -----------------------------------------------------------------------

const std::vector<uint8_t>& Plugin::getChunk() {
  writeChunkValues(params, paramValues, chunkBuffer);
  std::vector<uint8_t> extra;
  writeExtraState(extra);
  appendChunkExtra(extra, chunkBuffer);
  // The caller gets a reference to the member buffer, so the bytes must be used or copied before
  // the next call rewrites them.
  return chunkBuffer;
}

// Returns 1 when the chunk was read to the end of its entries.
int32_t Plugin::setChunk(const void* data, intptr_t size) {
  PluginValues values(*this);
  ChunkExtra extra;
  // A refused chunk returns here, with no extra state handed to the effect and no reset requested.
  if (!readChunk(data, size, params, lockGroups, lockMask(), values, extra)) return 0;
  // Without extra bytes the effect is not called at all.
  if (extra.length != 0) readExtraState(extra.data, extra.length);
  resetPending.store(true, std::memory_order_release);
  return 1;
}

intptr_t Plugin::describePlugin(intptr_t subcommand, void* ptr) {
  if (ptr == nullptr) return 0;
  switch (subcommand) {
    case kDescribe: {
      const PluginIdentity identity{name,      vendor,    uniqueId,  version, isInstrument, mpeEnabledParam >= 0,
                                    numInputs, numOutputs};
      writeDescriptor(identity, params, programs, descriptorText);
      // std::string keeps a zero byte after the text, which hosts may rely on.
      *static_cast<const char**>(ptr) = descriptorText.c_str();
      // The length leaves out the terminating zero. The pointer refers to descriptorText, so it
      // holds only until the next describe request or the end of the instance.
      return static_cast<intptr_t>(descriptorText.size());
    }
    case kSetAllPlain: {
      PluginValues values(*this);
      if (!setAllPlain(ptr, numParams(), values)) return 0;
      resetPending.store(true, std::memory_order_release);
      return numParams();
    }
    case kGetAllPlain:
      // Only reads the values, so unlike the set request it asks for no reset.
      return getAllPlain(params, paramValues, ptr);
    default:
      return 0;
  }
}

void pluginLog(const char* format, ...) {
  std::fputs("[plugin] ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

}  // namespace mpc
