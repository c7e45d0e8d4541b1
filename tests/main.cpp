// The entry point of every test program: keeps the tests away from the user's own settings and senders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  std::string configHome = std::filesystem::temp_directory_path() / "drevo-config-XXXXXX";
  if (!mkdtemp(configHome.data())) return EXIT_FAILURE;
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", configHome.c_str(), 1);

  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(configHome);
  return result;
}
