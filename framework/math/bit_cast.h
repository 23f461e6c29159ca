// A value's bits as another type of the same size (a float's as an integer
// and back), as std::bit_cast does from C++20 on.
#pragma once

#include <cstring>
#include <type_traits>

namespace mpc::math {

template <typename To, typename From>
To bitCast(From from) {
  static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<From>, "same size, plain bits");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

}  // namespace mpc::math
