// Our own declarations of the VST 2.4 host interface, written from the byte
// layout the interface fixes. Pointer-sized fields use pointers or intptr_t,
// so the same header serves the 32-bit device and 64-bit test builds; the
// device layout is checked field by field at the bottom.
#pragma once

#include <cstddef>
#include <cstdint>

// Declared ahead because the function types below take an AEffect pointer, while the record itself
// holds pointers of those types.
struct AEffect;

using audioMasterCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index,
                                         intptr_t value, void* ptr, float opt);
using AEffectDispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index,
                                           intptr_t value, void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    int32_t sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          int32_t sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using AEffectGetParameterProc = float (*)(AEffect* effect, int32_t index);

// 'VstP' with the first character in the most significant byte.
constexpr int32_t kEffectMagic = 0x56737450;

// Shared with the host by byte offset, so the order and width of the members are the contract:
// inserting, removing or resizing one shifts whatever follows it. The record takes 144 bytes with
// 4-byte pointers and 192 under LP64.
struct AEffect {
  // Under LP64 the compiler leaves 4 bytes of padding after this field, which puts dispatcher at 8
  // instead of 4.
  int32_t magic;
  AEffectDispatcherProc dispatcher;
  // The slot has to stay even though it goes unused, since setParameter and the later members are
  // found by their distance from the start.
  AEffectProcessProc process;  // the accumulating entry; never offered
  AEffectSetParameterProc setParameter;
  AEffectGetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  // Ends at byte 60 under LP64, so 4 more bytes of padding follow to align resvd1 at 64.
  int32_t flags;
  // Both reserved fields grow with the pointer size: initialDelay sits at 48 with 4-byte pointers
  // and at 80 with 8-byte ones. An int32_t here would break the LP64 layout only.
  intptr_t resvd1;
  intptr_t resvd2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;
  void* user;
  int32_t uniqueID;
  int32_t version;
  AEffectProcessProc processReplacing;
  AEffectProcessDoubleProc processDoubleReplacing;
  // Closes the record without trailing padding: 88 + 56 = 144 on ARM, 136 + 56 = 192 under LP64.
  char future[56];
};

// Single bits, combined with OR in AEffect::flags; a synth with replacing output and chunks has 16
// + 32 + 256 = 304.
enum : int32_t {
  effFlagsHasEditor = 1,
  effFlagsCanReplacing = 16,
  effFlagsProgramChunks = 32,
  effFlagsIsSynth = 256,
  effFlagsNoSoundInStop = 512,
  effFlagsCanDoubleReplacing = 4096,
};

// Dispatcher opcodes (host to plug-in).
enum : int32_t {
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effSetProgramName = 4,
  effGetProgramName = 5,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  // The numbering has gaps (8 is followed by 10), so each opcode spells out its value; relying on
  // implicit increments would shift the later ones.
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  effMainsChanged = 12,
  // The plug-in stores the address of its data through ptr and returns the byte count, so that
  // memory must outlive the call; a nonzero index asks for one program instead of the bank.
  effGetChunk = 23,
  effSetChunk = 24,
  effProcessEvents = 25,
  effCanBeAutomated = 26,
  effString2Parameter = 27,
  effGetProgramNameIndexed = 29,
  effGetInputProperties = 33,
  effGetOutputProperties = 34,
  effGetPlugCategory = 35,
  effSetSpeakerArrangement = 42,
  effSetBypass = 44,
  effGetEffectName = 45,
  effGetVendorString = 47,
  effGetProductString = 48,
  effGetVendorVersion = 49,
  effVendorSpecific = 50,
  effCanDo = 51,
  effGetTailSize = 52,
  effGetParameterProperties = 56,
  effGetVstVersion = 58,
  effBeginSetProgram = 67,
  effEndSetProgram = 68,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetProcessPrecision = 77,
  effGetNumMidiInputChannels = 78,
  effGetNumMidiOutputChannels = 79,
};

// Host opcodes (plug-in to host) that this library uses.
enum : int32_t {
  // These numbers overlap the dispatcher's: 0 is also effOpen and 8 is also effGetParamName. Only
  // the function being called, audioMasterCallback or dispatcher, tells which set applies.
  audioMasterAutomate = 0,
  audioMasterVersion = 1,
  // The result is a VstTimeInfo pointer carried in the intptr_t return value, and 0 means the host
  // has no time information, so test it before reading.
  audioMasterGetTime = 7,
  audioMasterProcessEvents = 8,
  audioMasterUpdateDisplay = 42,
};

enum : int32_t {
  kPlugCategEffect = 1,
  kPlugCategSynth = 2,
};

// Eight doubles and then six 32-bit integers, 64 + 24 = 88 bytes, leave no padding at either
// pointer size.
struct VstTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};

// The first three bits describe the transport; those named Valid say which VstTimeInfo fields may
// be read. With flags at 2 + 512 + 1024 = 1538 the transport plays and ppqPos and tempo hold, but
// barStartPos, the cycle positions and the time signature do not.
enum : int32_t {
  kVstTransportPlaying = 2,
  kVstTransportCycleActive = 4,
  kVstTransportRecording = 8,
  kVstPpqPosValid = 512,
  kVstTempoValid = 1024,
  kVstBarsValid = 2048,
  kVstCyclePosValid = 4096,
  kVstTimeSigValid = 8192,
};

// Read the type before casting a VstEvent pointer: only kVstMidiType promises the VstMidiEvent
// layout.
enum : int32_t {
  kVstMidiType = 1,
  kVstSysExType = 6,
};

// The first four fields match those of VstMidiEvent in order and width, which lets a list carry
// either record through one pointer type.
struct VstEvent {
  int32_t type;
  int32_t byteSize;
  // Offset in samples from the start of the block the event belongs to, so 0 is its first frame.
  int32_t deltaFrames;
  int32_t flags;
  char data[16];
};

struct VstMidiEvent {
  int32_t type;
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t noteLength;
  int32_t noteOffset;
  // Plain char is signed on x86, where a status byte of 0x90 reads as -112, and unsigned on ARM
  // Linux, where it reads as 144. Convert to unsigned char before comparing or shifting.
  char midiData[4];
  char detune;
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};

// Variable length: numEvents pointers follow; two are declared, as hosts expect.
struct VstEvents {
  // Bounds the walk over events, whatever the declared length of 2. For the same reason
  // sizeof(VstEvents) covers just two pointers and cannot size a longer list.
  int32_t numEvents;
  // Pointer-sized, so the pointers start at 8 on ARM and at 16 under LP64; a larger list of one's
  // own needs this same header.
  intptr_t reserved;
  VstEvent* events[2];
};

enum : int32_t {
  kVstPinIsActive = 1,
  kVstPinIsStereo = 2,
};

// The text fields have fixed room including the terminator: 63 characters in label, 7 in
// shortLabel.
struct VstPinProperties {
  char label[64];
  int32_t flags;
  int32_t arrangementType;
  char shortLabel[8];
  char future[48];
};

// Bits that tell the host which numbers count: the second covers minInteger and maxInteger, the
// third stepInteger and largeStepInteger. The value 4 is skipped, so these are not consecutive
// powers of two.
enum : int32_t {
  kVstParameterIsSwitch = 1,
  kVstParameterUsesIntegerMinMax = 2,
  kVstParameterUsesIntStep = 8,
};

struct VstParameterProperties {
  float stepFloat;
  float smallStepFloat;
  float largeStepFloat;
  char label[64];
  int32_t flags;
  int32_t minInteger;
  int32_t maxInteger;
  int32_t stepInteger;
  int32_t largeStepInteger;
  char shortLabel[8];
  // Four 16-bit fields fill exactly 8 bytes, from 104 to 112, where categoryLabel begins.
  int16_t displayIndex;
  int16_t category;
  int16_t numParametersInCategory;
  int16_t reserved;
  char categoryLabel[24];
  char future[16];
};

// Layouts that do not depend on the pointer size.
static_assert(sizeof(VstMidiEvent) == 32 && offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent");
// Equal sizes alone would not make the two event types interchangeable; the shared position of the
// leading fields matters too.
static_assert(sizeof(VstEvent) == 32 && offsetof(VstEvent, deltaFrames) == 8, "VstEvent");
static_assert(sizeof(VstPinProperties) == 128 && offsetof(VstPinProperties, flags) == 64 &&
                  offsetof(VstPinProperties, shortLabel) == 72,
              "VstPinProperties");
// The offsets add up without padding: 12 bytes of floats, 64 of label, 20 of flags and integers, 8
// of shortLabel, 8 of 16-bit fields, 24 of categoryLabel and 16 of future make 152.
static_assert(sizeof(VstParameterProperties) == 152 && offsetof(VstParameterProperties, label) == 12 &&
                  offsetof(VstParameterProperties, flags) == 76 &&
                  offsetof(VstParameterProperties, shortLabel) == 96 &&
                  offsetof(VstParameterProperties, displayIndex) == 104 &&
                  offsetof(VstParameterProperties, categoryLabel) == 112 &&
                  offsetof(VstParameterProperties, future) == 136,
              "VstParameterProperties");
static_assert(offsetof(VstTimeInfo, ppqPos) == 24 && offsetof(VstTimeInfo, tempo) == 32 &&
                  offsetof(VstTimeInfo, barStartPos) == 40 && offsetof(VstTimeInfo, cycleStartPos) == 48 &&
                  offsetof(VstTimeInfo, cycleEndPos) == 56 && offsetof(VstTimeInfo, timeSigNumerator) == 64 &&
                  offsetof(VstTimeInfo, timeSigDenominator) == 68 && offsetof(VstTimeInfo, flags) == 84,
              "VstTimeInfo");

#if defined(__arm__)
// The device ABI: every pointer and pointer-sized integer takes 4 bytes.
static_assert(sizeof(void*) == 4, "armhf pointers are 32-bit");
// The 22 members before future take 4 bytes each, giving 88, and future adds 56.
static_assert(sizeof(AEffect) == 144, "AEffect size");
static_assert(offsetof(AEffect, dispatcher) == 4 && offsetof(AEffect, process) == 8 &&
                  offsetof(AEffect, setParameter) == 12 && offsetof(AEffect, getParameter) == 16 &&
                  offsetof(AEffect, numPrograms) == 20 && offsetof(AEffect, numParams) == 24 &&
                  offsetof(AEffect, numInputs) == 28 && offsetof(AEffect, numOutputs) == 32 &&
                  offsetof(AEffect, flags) == 36 && offsetof(AEffect, resvd1) == 40 &&
                  offsetof(AEffect, resvd2) == 44 && offsetof(AEffect, initialDelay) == 48 &&
                  offsetof(AEffect, realQualities) == 52 && offsetof(AEffect, offQualities) == 56 &&
                  offsetof(AEffect, ioRatio) == 60 && offsetof(AEffect, object) == 64 &&
                  offsetof(AEffect, user) == 68 && offsetof(AEffect, uniqueID) == 72 &&
                  offsetof(AEffect, version) == 76 && offsetof(AEffect, processReplacing) == 80 &&
                  offsetof(AEffect, processDoubleReplacing) == 84 && offsetof(AEffect, future) == 88,
              "AEffect field offsets");
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo size");
static_assert(offsetof(VstEvents, reserved) == 4 && offsetof(VstEvents, events) == 8, "VstEvents");
#elif defined(__LP64__)
// x86_64 and arm64 (LP64): 8-byte pointers and pointer-sized integers, each
// aligned to 8, as 64-bit hosts lay the record out.
static_assert(sizeof(void*) == 8 && sizeof(intptr_t) == 8, "LP64 pointers are 64-bit");
// Ten 8-byte and twelve 4-byte members make 128; the two 4-byte gaps, after magic and after flags,
// bring future to 136.
static_assert(sizeof(AEffect) == 192, "AEffect size");
static_assert(offsetof(AEffect, dispatcher) == 8 && offsetof(AEffect, process) == 16 &&
                  offsetof(AEffect, setParameter) == 24 && offsetof(AEffect, getParameter) == 32 &&
                  offsetof(AEffect, numPrograms) == 40 && offsetof(AEffect, numParams) == 44 &&
                  offsetof(AEffect, numInputs) == 48 && offsetof(AEffect, numOutputs) == 52 &&
                  offsetof(AEffect, flags) == 56 && offsetof(AEffect, resvd1) == 64 &&
                  offsetof(AEffect, resvd2) == 72 && offsetof(AEffect, initialDelay) == 80 &&
                  offsetof(AEffect, realQualities) == 84 && offsetof(AEffect, offQualities) == 88 &&
                  offsetof(AEffect, ioRatio) == 92 && offsetof(AEffect, object) == 96 &&
                  offsetof(AEffect, user) == 104 && offsetof(AEffect, uniqueID) == 112 &&
                  offsetof(AEffect, version) == 116 && offsetof(AEffect, processReplacing) == 120 &&
                  offsetof(AEffect, processDoubleReplacing) == 128 && offsetof(AEffect, future) == 136,
              "AEffect field offsets");
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo size");
// The 4-byte count is padded to 8 before reserved, which moves events to 16.
static_assert(offsetof(VstEvents, reserved) == 8 && offsetof(VstEvents, events) == 16, "VstEvents");
#endif
