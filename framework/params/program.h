// A factory program: a name and one plain value per parameter.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mpc {

struct Program {
  std::string name;
  std::vector<float> values;  // plain values in parameter index order
};

// A (parameter index, plain value) pair of a program declaration.
using ProgramPair = std::pair<int32_t, float>;

}  // namespace mpc
