// The state chunk: parameter values keyed by identifier, then the effect's own
// bytes. Little-endian on every target; the reader treats the bytes as
// untrusted (they come from a project file) and checks every length before use.
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/state/chunk.h"

namespace mpc {
namespace {

constexpr uint32_t kChunkCode = 0x5043504D;  // the bytes "MPCP" read as a little-endian word
constexpr uint32_t kChunkVersion = 2;
constexpr std::size_t kMaxIdLength = 255;
constexpr uint64_t kHeaderSize = 12;
// Stored normalized and plain values agree when they differ by at most this
// fraction of the plain value's magnitude (plus one).
constexpr float kConsistencyTolerance = 0.0001f;

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendFloat(std::vector<uint8_t>& out, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  appendU32(out, bits);
}

uint32_t readU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

float readFloat(const uint8_t* bytes) {
  const uint32_t bits = readU32(bytes);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void writeChunkValues(const std::vector<Param>& params, const ValueCells& cells, std::vector<uint8_t>& out) {
  out.clear();  // keeps its capacity for the next save
  appendU32(out, kChunkCode);
  appendU32(out, kChunkVersion);
  appendU32(out, static_cast<uint32_t>(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& id = params[i].id;
    const std::size_t length = id.size() < kMaxIdLength ? id.size() : kMaxIdLength;
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), id.begin(), id.begin() + static_cast<std::ptrdiff_t>(length));
    // One read of the cell, so that a value set meanwhile cannot split the pair.
    const float normalized = cellValue(cells, static_cast<int32_t>(i));
    appendFloat(out, params[i].toPlain(normalized));
    appendFloat(out, normalized);
  }
}

void appendChunkExtra(const std::vector<uint8_t>& extra, std::vector<uint8_t>& out) {
  // The length field is 32 bits; anything beyond could not be read back.
  const std::size_t extraLength = extra.size() < std::numeric_limits<uint32_t>::max()
                                      ? extra.size()
                                      : std::numeric_limits<uint32_t>::max();
  appendU32(out, static_cast<uint32_t>(extraLength));
  out.insert(out.end(), extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(extraLength));
}

bool readChunk(const void* data, intptr_t size, const std::vector<Param>& params,
               const std::vector<uint8_t>& lockGroups, uint32_t mask, ValueStore& store, ChunkExtra& extra) {
  extra = ChunkExtra{};
  if (data == nullptr || size < static_cast<intptr_t>(kHeaderSize)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (readU32(bytes) != kChunkCode) return false;
  // All offsets in 64 bits: a 32-bit target must not wrap on a length near 4 GiB.
  const auto end = static_cast<uint64_t>(size);
  const uint32_t chunkVersion = readU32(bytes + 4);
  const uint32_t count = readU32(bytes + 8);
  const uint64_t valuesSize = chunkVersion >= 2 ? 8 : 4;

  uint64_t offset = kHeaderSize;
  for (uint32_t entry = 0; entry < count; ++entry) {
    if (offset >= end) return false;
    const uint64_t idLength = bytes[offset];
    const uint64_t idStart = offset + 1;
    if (idStart + idLength + valuesSize > end) return false;
    const uint8_t* id = bytes + idStart;
    const float storedPlain = readFloat(id + idLength);
    const float storedNormalized = chunkVersion >= 2 ? readFloat(id + idLength + 4) : -1.0f;
    offset = idStart + idLength + valuesSize;

    int32_t index = -1;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string& candidate = params[i].id;
      if (candidate.size() == idLength && std::memcmp(candidate.data(), id, idLength) == 0) {
        index = static_cast<int32_t>(i);
        break;
      }
    }
    if (index < 0 || isLocked(lockGroups, index, mask)) continue;

    const Param& param = params[static_cast<std::size_t>(index)];
    float value = 0.0f;
    if (storedNormalized >= 0.0f && storedNormalized <= 1.0f &&
        std::fabs(param.toPlain(storedNormalized) - storedPlain) <=
            (std::fabs(storedPlain) + 1.0f) * kConsistencyTolerance) {
      value = storedNormalized;
    } else {
      if (std::isnan(storedPlain)) continue;  // as the plain store treats a NaN
      value = param.toNormalized(storedPlain);
      if (value > 1.0f) value = 1.0f;
      if (value < 0.0f) value = 0.0f;
    }
    // A NaN must not reach a cell: the entry is skipped like an unknown identifier.
    if (std::isnan(value)) continue;
    store.storeNormalized(index, value);
  }

  if (end - offset >= 4) {
    const uint64_t extraLength = readU32(bytes + offset);
    const uint64_t extraStart = offset + 4;
    if (extraLength != 0 && extraLength <= end - extraStart) {
      extra.data = bytes + extraStart;
      extra.length = static_cast<uint32_t>(extraLength);
    }
  }
  return true;
}

}  // namespace mpc
