// A host whose memory runs out: every allocation of the program may fail, on any thread, from a seeded moment on, for
// one allocation or all until the call under way has answered. A creation is made whole or answers E_OUTOFMEMORY.

#include <gtest/gtest.h>

#include <random>

#include "support/failing_allocations.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

using Random = std::minstd_rand;

constexpr uint64_t kUntilTheCallEnds = UINT64_MAX;

TEST(OutOfMemory, TheFileObjectIsMadeWholeOrNotAtAll) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), S_OK);
  uint64_t allocations = 0;
  {
    ComPtr<ISxReader> reader;
    const FailingAllocations counting(kUntilTheCallEnds, 0);
    ASSERT_EQ(factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid()), S_OK);
    allocations = FailingAllocations::Counted();
  }
  Random random(static_cast<Random::result_type>(allocations));
  for (int run = 0; run < 40; ++run) {
    const uint64_t first = random() % allocations;
    ComPtr<ISxReader> reader;
    HRESULT result = E_FAIL;
    {
      const FailingAllocations failing(first, run % 2 == 0 ? 1 : kUntilTheCallEnds);
      result = factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid());
    }
    EXPECT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << "allocation " << first << ": 0x" << std::hex << result;
    EXPECT_EQ(reader != nullptr, result == S_OK);
  }
}

}  // namespace
}  // namespace drevo::test
