// A host for the system tests: one file object of the built module, reached through the public headers alone.
//
//   Host host;                                      Host host;
//   ASSERT_EQ(host.OpenReader(clip), S_OK);         ASSERT_EQ(host.OpenPlayer(clip, "out_point.mode=eof"), S_OK);
//   EXPECT_EQ(host.AtIndex(7).Number(), 7);         host.player->Play();
//   EXPECT_EQ(host.Next().Number(), 8);             EXPECT_EQ(NumbersOf(host.receiver.Take(3)), Range(0, 3));
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drevo/com_ptr.h"
#include "drevo/file.h"
#include "drevo/props.h"
#include "drevo/reader.h"
#include "system/delivery.h"
#include "system/recorder.h"

namespace drevo::test {

/// What Host() throws where the module does not give its object.
struct CreationFailed : std::runtime_error {
  explicit CreationFailed(HRESULT answer) : std::runtime_error("cannot create the file object"), result(answer) {}
  HRESULT result;
};

/// All texts are UTF-8, and a Path will do for a source.
class Host {
 public:
  /// Throws CreationFailed when the object cannot be created.
  Host();

  // Pulling frames. Requests wait for at most `wait`.

  HRESULT OpenReader(const std::string& source, const std::string& options = "");
  Delivery Next(const std::string& hints = "") { return AtIndex(-1, hints); }
  Delivery AtIndex(int index, const std::string& hints = "") { return AtIndexAs({}, index, hints); }
  Delivery AtIndexAs(const FormatDescriptor& format, int index, const std::string& hints = "");
  Delivery AtTime(double seconds, const std::string& hints = "");
  Delivery AtTimeAs(const FormatDescriptor& format, double seconds, const std::string& hints = "");
  /// The next frames, up to `count` or to the first request that does not answer S_OK.
  std::vector<Delivery> ReadOn(size_t count = SIZE_MAX, const std::string& hints = "");
  /// -1 when it is not known.
  double Duration();

  // Having them pushed.

  /// Opens the source, paused, with `receiver` connected.
  HRESULT OpenPlayer(const std::string& source, const std::string& options = "");
  /// IDrevo::GetFrameAt.
  Delivery Still(double seconds);

  // Options and information.

  std::optional<std::string> Get(const std::string& name);
  /// Through IMProps2, which makes the source of OpenReader react.
  HRESULT Set(const std::string& name, const std::string& value);

  Time wait = 60 * kSecond;
  Recorder receiver;

  ComPtr<IDrevo> player;
  ComPtr<IMPacker_I> packer;
  ComPtr<IMProps> playerProps;
  ComPtr<ISxReader> reader;
  ComPtr<IMProps2> readerProps;
};

std::u16string Wide(const std::string& text);
std::string Narrow(std::u16string_view text);

/// Asks until `condition` holds, for what sends no event. False when a minute has passed.
bool Eventually(const std::function<bool()>& condition);

}  // namespace drevo::test
