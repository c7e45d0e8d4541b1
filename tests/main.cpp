// The entry point of every test program: keeps the tests away from the user's own settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Sanitizer settings live here so that a program run by hand behaves as it does under CTest.
#define DREVO_SANITIZER_HOOK extern "C" __attribute__((visibility("default"))) const char*

DREVO_SANITIZER_HOOK __ubsan_default_options() { return "print_stacktrace=1"; }
DREVO_SANITIZER_HOOK __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

// FFmpeg is not instrumented, so the sanitizer cannot see how its own threads synchronise.
DREVO_SANITIZER_HOOK __tsan_default_suppressions() {
  // cpp-httplib is not instrumented either, which hides the guards around its local statics.
  return "race:libcpp-httplib.so\n"
         "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavformat.so\n"
         "called_from_lib:libavutil.so\n"
         "called_from_lib:libswscale.so\n";
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  std::string configHome = std::filesystem::temp_directory_path() / "drevo-config-XXXXXX";
  if (!mkdtemp(configHome.data())) return EXIT_FAILURE;
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);

  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(configHome);
  return result;
}
