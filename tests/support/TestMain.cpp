// Test entry: every test binary gets its own settings home and data folders (set by ctest),
// created here so that code under test finds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  for (const char* var : {"TALLOWMERE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    if (const char* value = std::getenv(var)) {
      std::error_code ec;
      std::filesystem::create_directories(value, ec);
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
