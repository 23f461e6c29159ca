// The 'MPcs' request's parts as functions: the one-line JSON description of
// the plug-in, and setting or reading all parameters at once as plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/params/store.h"

namespace mpc {

enum DescriptorCommand : intptr_t {
  kDescribe = 1,
  kSetAllPlain = 2,
  kGetAllPlain = 3,
};

// What the description says about the plug-in besides its tables.
struct PluginIdentity {
  const char* name;
  const char* vendor;
  int32_t uniqueId;
  int32_t version;
  bool isInstrument;
  bool mpe;
  int32_t numInputs;
  int32_t numOutputs;
};

// Clears out (keeping its capacity) and writes the description into it.
void writeDescriptor(const PluginIdentity& identity, const std::vector<Param>& params,
                     const std::vector<Program>& programs, std::string& out);

// The set-all record: an int32 count, then that many float32 plain values.
// Rejected (false, nothing stored) unless the count is numParams; otherwise
// every value goes through store.storePlain.
bool setAllPlain(const void* record, int32_t numParams, ValueStore& store);

// Writes every parameter's plain value as float32 into values; returns the count.
int32_t getAllPlain(const std::vector<Param>& params, const ValueCells& cells, void* values);

}  // namespace mpc
