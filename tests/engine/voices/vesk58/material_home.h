#pragma once
// One HOME and data folder for a whole test process, for the material library's tests: the library
// reads its folders from them once. Made on first use and removed, folder and all, when the process
// exits (under ctest each test runs in a process of its own, so a home left behind would be one stale
// folder a test).

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "audio_fixtures.h"

namespace vesk::engine::vesk58::testing {

struct MaterialHome {
  test::TempFolder dir;
  std::filesystem::path materials, library, outside;
  MaterialHome() {
    materials = dir.path / "Library/Application Support/Qorvel Helvix/Materials";
    library = dir.path / "Samples";
    outside = dir.path / "Elsewhere";
    std::filesystem::create_directories(materials);
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(outside);
    const std::string last = nlohmann::json{{"root", library.string()}}.dump();
    // last.json where the editor's sample library writes it: the samples folder under XDG_DATA_HOME.
    test::write_bytes(dir.path / "data/Tonmarra/samples/last.json", test::Bytes(last.begin(), last.end()));
    ::setenv("HOME", dir.path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
  }
};

inline MaterialHome& material_home() {
  static MaterialHome h;
  return h;
}

}  // namespace vesk::engine::vesk58::testing
