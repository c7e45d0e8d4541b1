/*
 * Checks that the running module carries version numbers and that a file without any is reported
 * as such.
 */
#include "core/version.h"

#include <gtest/gtest.h>

#include "platform/os/process.h"

namespace drevo {
namespace {

TEST(Version, OnlyTheModuleHasOne) {
  VersionNumbers numbers;
  ASSERT_EQ(GetFileVersionNumbers(ModulePath(), numbers), S_OK);
  EXPECT_GE(numbers[0] >> 16, 1u);
  // The numbers still hold the module's version here, so the next line shows that a failure clears
  // them.
  EXPECT_EQ(GetFileVersionNumbers(u"/bin/sh", numbers), kErrNotFound);
  EXPECT_EQ(numbers, VersionNumbers());
}

}  // namespace
}  // namespace drevo
