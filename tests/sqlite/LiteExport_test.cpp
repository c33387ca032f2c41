// Build hygiene: a shared library linked as the Python module is exports nothing but its one
// function, and the engine's own symbols are hidden already in its static library, so that a
// client library or the interpreter's sqlite3 module in the same process never binds to ours.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

std::vector<std::string> OutputLines(const std::string& command) {
  return Lines(RunShell(command).Output);
}

std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

TEST(ExportHygiene, TheModuleLibraryExportsOneFunction) {
  const std::vector<std::string> lines =
      OutputLines(std::string("nm -D --defined-only '") + NY_EXPORT_PROBE + "' 2>&1");
  std::set<std::string> exported;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Fields(line);
    if (!f.empty()) exported.insert(f.back());
  }
  EXPECT_EQ(exported, std::set<std::string>{"NyExportProbe"});

  // Everything it needs is linked in or named as a dependency; only a sanitizer build leaves its
  // runtime to the program that loads it.
  for (const std::string& line :
       OutputLines(std::string("ldd -r '") + NY_EXPORT_PROBE + "' 2>&1")) {
    if (line.find("undefined symbol") == std::string::npos) continue;
    const bool sanitizer = line.find("undefined symbol: __asan_") != std::string::npos ||
                           line.find("undefined symbol: __ubsan_") != std::string::npos ||
                           line.find("undefined symbol: __sanitizer_") != std::string::npos ||
                           line.find("undefined symbol: __sancov_") != std::string::npos ||
                           line.find("undefined symbol: __lsan_") != std::string::npos;
    EXPECT_TRUE(sanitizer) << line;
  }

  // And the library loads and runs on its own engine.
  // Kept mapped after dlclose: what its load-time objects allocate stays reachable, so the leak
  // check at exit does not count it.
  void* library = dlopen(NY_EXPORT_PROBE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(library, nullptr) << dlerror();
  auto probe = reinterpret_cast<int (*)()>(dlsym(library, "NyExportProbe"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(), 3045002);
  EXPECT_EQ(dlsym(library, "sqlite3_open_v2"), nullptr);
  dlclose(library);
}

TEST(ExportHygiene, TheEnginesSymbolsAreHidden) {
  // readelf -sW: Num: Value Size Type Bind Vis Ndx Name
  int hidden = 0;
  std::vector<std::string> visible;
  for (const std::string& line :
       OutputLines(std::string("readelf -sW '") + NY_ENGINE_ARCHIVE + "' 2>&1")) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 8 || (f[4] != "GLOBAL" && f[4] != "WEAK") || f[6] == "UND") continue;
    if (f[5] == "HIDDEN")
      ++hidden;
    else
      visible.push_back(f[7]);
  }
  EXPECT_GT(hidden, 200);
  EXPECT_TRUE(visible.empty()) << visible.size() << " visible, the first " << visible.front();
}
