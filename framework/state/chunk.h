// The state chunk as functions over the parameter table and its cells; the
// base object owns the buffer and brings the effect's own bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/params/store.h"

namespace mpc {

// Clears out (keeping its capacity) and writes the header and one entry per parameter.
void writeChunkValues(const std::vector<Param>& params, const ValueCells& cells, std::vector<uint8_t>& out);

// Appends the length of the effect's own bytes and the bytes themselves.
void appendChunkExtra(const std::vector<uint8_t>& extra, std::vector<uint8_t>& out);

// The effect's own bytes inside a chunk being read; length 0 when there are none.
struct ChunkExtra {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// Reads untrusted chunk bytes: every known, unlocked identifier's value goes
// through store.storeNormalized. False when the bytes are no chunk or an entry
// is cut short (values read before that stay stored).
bool readChunk(const void* data, intptr_t size, const std::vector<Param>& params,
               const std::vector<uint8_t>& lockGroups, uint32_t mask, ValueStore& store, ChunkExtra& extra);

}  // namespace mpc
