// Build step: writes the bundle's description (manifest, plug-in, presets)
// into the folder given on the command line, from a freshly built effect.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/lv2/ttl.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BUNDLE_DIR\n", argv[0]);
    return 2;
  }
  try {
    std::unique_ptr<mpc::Plugin> plugin(mpc::lv2::createEffect());
    const std::vector<mpc::lv2::TtlFile> files = mpc::lv2::bundleFiles(*plugin);
    // A preset of a program renamed or removed since the last build must not
    // stay in the bundle (and be installed with it).
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
      if (entry.path().extension() == ".ttl") std::filesystem::remove(entry.path());
    }
    for (const mpc::lv2::TtlFile& file : files) {
      const std::string path = std::string(argv[1]) + "/" + file.name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << file.text;
      out.close();
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
