/*
 * Checks COM objects made by CreateComObject: how an outer object and the one inside it share
 * identity and lifetime, and what is left after a creation fails. It then follows a class from the
 * built-in table to a library named in the registry, and looks at the memory layout of a Bstr. The
 * object tests read the module's lock, which is shared by the whole process, so an object left
 * alive anywhere makes them fail.
 */
#include "platform/com/com_object.h"

#include <gtest/gtest.h>

#include "platform/com/class_table.h"
#include "platform/os/registry.h"

namespace drevo {
namespace {

struct IAnimal : IUnknown {
  static constexpr GUID kIid = MakeGuid("00000010-0000-0000-0000-00000000000A");
};
// Base names the parent interface, through which a Dog answers for IAnimal as well.
struct IDog : IAnimal {
  using Base = IAnimal;
  static constexpr GUID kIid = MakeGuid("00000011-0000-0000-0000-00000000000A");
};
struct IKennel : IUnknown {
  static constexpr GUID kIid = MakeGuid("00000012-0000-0000-0000-00000000000A");
};

class Dog final : public ComObject<IDog> {
  // Takes and drops a reference while the object is already ending, which must not end it a second
  // time.
  void FinalRelease() override { const ComPtr<IDog> briefly(this); }
};

class Kennel final : public ComObject<IKennel> {
 public:
  explicit Kennel(HRESULT constructed = S_OK) : constructed_(constructed) {}

 private:
  HRESULT FinalConstruct() override {
    // The dog gets the kennel as its controlling object and is asked for IUnknown, as COM requires
    // of an aggregate.
    EXPECT_EQ(CreateComObject<Dog>(ControllingUnknown(), IUnknown::kIid, dog_.PutVoid()), S_OK);
    // A failure is returned only after the dog exists, so the failed creation has to undo the dog
    // too.
    return constructed_;
  }
  HRESULT QueryOtherInterface(const GUID& iid, void** object) override { return dog_->QueryInterface(iid, object); }

  HRESULT constructed_;
  ComPtr<IUnknown> dog_;
};

TEST(ComObject, AnAggregateSharesIdentityAndLifetime) {
  ComPtr<IKennel> kennel;
  ASSERT_EQ(CreateComObject<Kennel>(nullptr, IKennel::kIid, kennel.PutVoid()), S_OK);
  ComPtr<IAnimal> animal = kennel.As<IAnimal>();
  ASSERT_TRUE(animal);
  EXPECT_TRUE(IsSameObject(kennel.Get(), animal.Get()));
  EXPECT_FALSE(animal.As<IClassFactory>());

  kennel.Reset();
  // The reference to the dog's interface alone keeps the whole kennel alive.
  EXPECT_TRUE(animal.As<IKennel>());
  EXPECT_TRUE(IsModuleLocked());
  animal.Reset();
  EXPECT_FALSE(IsModuleLocked());
}

TEST(ComObject, AFailedCreationLeavesNothingBehind) {
  struct Greedy final : ComObject<IDog> {
    Greedy() { throw std::bad_alloc(); }
  };
  ComPtr<IUnknown> object;
  EXPECT_EQ(CreateComObject<Kennel>(nullptr, IKennel::kIid, object.PutVoid(), E_ABORT), E_ABORT);
  EXPECT_EQ(CreateComObject<Dog>(nullptr, IKennel::kIid, object.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(CreateComObject<Greedy>(nullptr, IDog::kIid, object.PutVoid()), E_OUTOFMEMORY);
  // Under an outer object only IUnknown may be asked for. The outer Dog ends with this statement,
  // before the lock is checked.
  EXPECT_EQ(CreateComObject<Dog>(MakeComObject<Dog>().Get(), IDog::kIid, object.PutVoid()), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(object);
  EXPECT_FALSE(IsModuleLocked());
}

TEST(ClassTable, ARegisteredLibraryTakesThePlaceOfTheStandIn) {
  constexpr GUID kDogClass = MakeGuid("D06D06D0-1234-ABCD-0001-0203040506FF");
  EXPECT_EQ(GuidToText(kDogClass), u"{D06D06D0-1234-ABCD-0001-0203040506FF}");

  ComPtr<IDog> dog;
  EXPECT_EQ(CreateInstance(kDogClass, dog), REGDB_E_CLASSNOTREG);
  RegisterBuiltInClass(kDogClass, CreateComObject<Dog>);
  EXPECT_EQ(CreateInstance(kDogClass, dog), S_OK);
  Registry::Update([&](Registry& r) { r.Set(SubKey(ClassKey(kDogClass), u"InprocServer32"), u"", u"/no/dog.so"); });
  // The registered library wins even though it is missing: there is no falling back to the
  // built-in Dog.
  EXPECT_EQ(CreateInstance(kDogClass, dog), kErrModuleNotFound);
}

TEST(Bstr, CarriesItsByteCountAndATerminator) {
  const Bstr text(std::u16string_view(u"a\0b", 3));
  // Three characters of two bytes make 6, kept in the four bytes before the text. The inner null
  // counts and the terminator does not.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(text.Get())[-1], 6u);
  EXPECT_EQ(text.View().size(), 3u);
  EXPECT_EQ(text.Get()[3], 0);
  EXPECT_TRUE(Bstr().View().empty());
}

}  // namespace
}  // namespace drevo
