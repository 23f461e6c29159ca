// The framework base object. A binding translates its host's interface into
// calls on this object; the object decides (parameters, programs, state,
// lifecycle); the derived effect computes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/host_notifier.h"
#include "framework/params/param.h"
#include "framework/params/program.h"
#include "framework/params/store.h"

namespace mpc {

constexpr int32_t kMidiQueueSize = 1024;

struct MidiEvent {
  int32_t offset;   // frame offset inside the block, 0-based
  uint8_t data[3];  // status, data 1, data 2
  uint8_t size;     // meaningful bytes, 1 to 3
};

struct Transport {
  bool valid = false;
  bool playing = false;
  bool recording = false;
  bool looping = false;
  bool tempoValid = false;
  bool ppqValid = false;
  double tempo = 120.0;
  double ppqPosition = 0.0;
  double barStartPpq = 0.0;
  double loopStartPpq = 0.0;
  double loopEndPpq = 0.0;
  double samplePosition = 0.0;
  int32_t timeSigNumerator = 4;
  int32_t timeSigDenominator = 4;
};

// What process() receives for one block; valid only during that call.
struct BlockContext {
  float** inputs;  // may be null
  float** outputs;  // may be null
  int32_t numInputs;
  int32_t numOutputs;
  int32_t numFrames;  // at least 1
  const MidiEvent* events;  // sorted by offset
  int32_t numEvents;
  double hostSampleRate;
  Transport transport;
};

struct MpeSettings {
  bool enabled = false;
  bool upperZone = false;
  int32_t memberChannels = 15;
  int32_t pitchBendRange = 48;
};

// Member channels of a zone (its master channel lies outside them) and the
// pitch-bend range in semitones.
constexpr int32_t kMinMemberChannels = 1;
constexpr int32_t kMaxMemberChannels = 15;
constexpr int32_t kMinBendRange = 0;
constexpr int32_t kMaxBendRange = 96;

class Plugin {
 public:
  Plugin();
  virtual ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // --- Virtual operations, overridden by effects -------------------------

  // Dispatcher thread (resume) or audio thread (start of a block). May not
  // allocate when called from a block.
  virtual void prepare(double sampleRate, int32_t maxBlockSize);
  // Dispatcher thread (resume) or audio thread (start of a block). No allocation.
  virtual void reset();
  // Audio thread. No allocation, lock, system call or exception.
  virtual void process(const BlockContext& context) = 0;
  // Audio thread. A constant gain the framework applies to every output sample.
  virtual float outputTrim();
  // The thread that stored the value (audio thread for setParameter). No allocation.
  virtual void parameterChanged(int32_t index, float plainValue);
  // Dispatcher thread, while a chunk is written.
  virtual void writeExtraState(std::vector<uint8_t>& bytes);
  // Dispatcher thread, while a chunk is restored.
  virtual void readExtraState(const uint8_t* data, uint32_t length);
  // Dispatcher thread. Returns true when text replaces the standard value text.
  virtual bool formatParameter(int32_t index, float plainValue, std::string& text);

  // --- Parameters (declared in the effect's constructor) -----------------

  int32_t addParameter(const Param& descriptor);
  int32_t numParams() const { return static_cast<int32_t>(params.size()); }
  bool isValidParam(int32_t index) const { return isValidIndex(params, index); }
  // Current normalized value; any thread, no allocation.
  float normalizedValue(int32_t index) const { return cellValue(paramValues, index); }
  // toPlain of the current normalized value; any thread, no allocation.
  float plainValue(int32_t index) const {
    return params[static_cast<std::size_t>(index)].toPlain(normalizedValue(index));
  }
  // The two stores every value change passes through. Any thread; no allocation.
  void setParameterNormalized(int32_t index, float normalized);
  void setParameterPlain(int32_t index, float plain);
  // Dispatcher thread: display text of the current value (index must be valid).
  std::string getParameterDisplay(int32_t index);
  // Dispatcher thread: stores the value a typed text stands for; false when
  // the index is invalid, the text null or rejected.
  bool setParameterText(int32_t index, const char* text);

  // --- Programs (declared in the effect's constructor) -------------------

  void addProgram(const char* programName, std::vector<float> values);
  // Declaration form: the current defaults, overridden by the pairs in order.
  void addProgram(const char* programName, std::initializer_list<ProgramPair> pairs);
  int32_t numPrograms() const { return static_cast<int32_t>(programs.size()); }
  // Dispatcher thread.
  void setProgram(int32_t index);
  // Parameters protected from programs and chunks, as a bit mask of lock groups.
  uint32_t lockMask() const;
  bool isLocked(int32_t index, uint32_t mask) const;

  // --- State (dispatcher thread) ------------------------------------------

  const std::vector<uint8_t>& getChunk();
  int32_t setChunk(const void* data, intptr_t size);
  intptr_t describePlugin(intptr_t subcommand, void* ptr);

  // --- Events and MPE settings (dispatcher thread, between blocks) -------

  // Queues one incoming message for the next block (a negative offset counts
  // as 0); false when the queue is full. Constant time, no allocation.
  bool queueMidiEvent(int32_t offset, const uint8_t* bytes);
  MpeSettings readMpeSettings() const;
  void writeMpeSettings(const MpeSettings& settings);
  // A host's new settings: stored, and lock switch A follows the MPE switch.
  void applyMpeSettings(const MpeSettings& settings);
  void applyPlainValue(int32_t index, float plain);

  // --- Lifecycle ------------------------------------------------------------

  // Dispatcher thread. A new rate or block size leaves the instance
  // unprepared; a rate that usableSampleRate refuses is ignored.
  void setSampleRate(double rate);
  void setBlockSize(int32_t frames);
  // Dispatcher thread: prepares if needed, resets, drops queued MIDI.
  void resume();
  // Audio thread: the block driver. The binding passes the transport its host
  // reported for this block; outgoing MIDI is left in midiOut for the binding.
  void processBlock(float** inputs, float** outputs, int32_t frames, const Transport& transport);

  // --- Members, in the order the binding and the state formats rely on ---

  // The binding's, set when it creates the instance; null: nothing is told.
  HostNotifier* notifier = nullptr;
  const char* name = "";
  const char* vendor = "";
  int32_t uniqueId = 0;
  int32_t version = 0;
  bool isInstrument = false;
  int32_t numInputs = 2;
  int32_t numOutputs = 2;
  bool receivesMidi = false;
  bool sendsMidi = false;
  int32_t initialDelay = 0;
  int32_t tailSize = 0;

  std::vector<Param> params;
  ValueCells paramValues;
  std::vector<Program> programs;

  // Parameter roles, set to -1 as one block of 19 values.
  int32_t lockSwitchA = -1;
  int32_t mpeEnabledParam = -1;
  int32_t mpeZoneParam = -1;
  int32_t mpeChannelsParam = -1;
  int32_t mpeBendRangeParam = -1;
  int32_t lockSwitchB = -1;
  std::array<int32_t, 13> reservedRoles;
  // One byte per parameter index: bit 0 under lockSwitchA, bit 1 under lockSwitchB.
  std::vector<uint8_t> lockGroups;

  int32_t currentProgram = 0;
  double hostSampleRate = 44100.0;
  int32_t maxBlockSize = 128;
  bool prepared = false;
  std::atomic<bool> resetPending{false};

  std::vector<uint8_t> chunkBuffer;
  std::string descriptorText;

  std::array<MidiEvent, kMidiQueueSize> midiIn{};
  int32_t midiInCount = 0;
  // Outgoing messages of the last block, for the binding to send.
  std::array<MidiEvent, kMidiQueueSize> midiOut{};
  int32_t midiOutCount = 0;
};

// Diagnostics: "[plugin] ", the printf-formatted message and a newline on
// standard error. Never called on the audio path.
void pluginLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A rate the effect can run at: positive, finite and normal as a float.
bool usableSampleRate(double rate);

// Defined by the effect: constructs the one effect this library carries.
Plugin* createPluginInstance();

}  // namespace mpc
