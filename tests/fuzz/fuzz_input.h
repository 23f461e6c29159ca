// Reads typed values from a fuzzer's byte string; past the end everything is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/host/effect_record.h"

namespace fuzzing {

// Borrows the bytes, which must outlive the reader. The offset never passes the size, so
// remaining() cannot wrap.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T take() {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    T value{};
    // A value cut short by the end keeps zeros in its missing bytes: with 01 02 03 left, a
    // little-endian uint32_t reads 0x00030201, and the input is then empty.
    const std::size_t n = remaining() < sizeof(T) ? remaining() : sizeof(T);
    std::memcpy(&value, data_ + offset_, n);
    offset_ += n;
    return value;
  }
  // A value in [0, bound).
  uint32_t below(uint32_t bound) { return bound == 0 ? 0 : take<uint32_t>() % bound; }
  // Returns a pointer into the input, not a copy. Only the offset is clamped, so the caller must
  // limit n to remaining() before reading through it.
  const uint8_t* bytes(std::size_t n) {
    const uint8_t* start = data_ + offset_;
    offset_ += n < remaining() ? n : remaining();
    return start;
  }
  std::size_t remaining() const { return size_ - offset_; }
  bool empty() const { return remaining() == 0; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

inline intptr_t fuzzHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

inline AEffect* openKelvane() { return mpc::openEffect(&mpc::createPluginInstance, &fuzzHost); }

inline void closeEffect(AEffect* effect) { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

// Every output sample of the effect lies within the trimmed clipper range.
constexpr float kOutputBound = 0.69984f;

inline bool outputsSound(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const float s = samples[i];
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(s >= -kOutputBound && s <= kOutputBound)) return false;
  }
  return true;
}

}  // namespace fuzzing
