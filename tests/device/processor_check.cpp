// The armhf tests run twice under qemu-arm: on a core with NEON and on one
// without (test presets armhf and armhf-noneon). This checks that a run is on
// the processor its preset names, so that a run meant to be without NEON
// cannot pass on a core that has it.
#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* expected = std::getenv("KELVANE_EXPECT_NEON");
  if (expected == nullptr) {
    std::puts("KELVANE_EXPECT_NEON is not set: no processor to check");
    return 77;
  }
  const bool neon = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
  const bool wanted = std::strcmp(expected, "1") == 0;
  std::printf("processor %s NEON, expected %s\n", neon ? "with" : "without", wanted ? "with" : "without");
  return neon == wanted ? 0 : 1;
}
