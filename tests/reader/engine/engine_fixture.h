// An engine opened on a clip, and short ways to ask it for frames.
#pragma once

#include <gtest/gtest.h>

#include "host/host.h"
#include "props/attribute_text.h"
#include "props/props.h"
#include "reader/engine/reader_active.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/frame_probe.h"

namespace drevo::test {

// Opens a clip in a reader engine and fetches frames by index, by time or by playing on to the
// end. OpenEngine's constructor throws when the clip does not open, so a test never goes on with a
// failed reader. Fetches return a Delivery, which keeps the result code beside the frame so that
// both can be checked together.
inline constexpr int kNext = -1;
inline constexpr FrameHints kReverse = {.reverse = true};

struct Delivery {
  int Number() const { return PaintedNumber(frame.Get()); }
  // Without a frame this falls back to kNoFrameRecord, so Record and IsLast can be called after a
  // failed fetch.
  FrameTimeRecord Record() const { return frame ? InfoOf(*frame).time : kNoFrameRecord; }
  bool IsLast() const { return Record().flags & kFrameLast; }

  HRESULT result = E_FAIL;
  ComPtr<IPlatformFrame> frame;
};

class OpenEngine {
 public:
  /// `optionText` holds name=value pairs.
  explicit OpenEngine(const Path& clip, const std::u16string& optionText = {},
                      const FrameTimeRecord* resume = nullptr) {
    RegisterHostClasses();
    ParseAttributes(options, optionText);
    const HRESULT result = engine->Open(clip.u16string(), resume);
    if (Failed(result)) throw std::runtime_error("cannot open " + clip.string() + ": " + std::to_string(result));
  }

  Delivery At(int index, const FrameHints& hints = {}) const {
    Delivery delivery;
    delivery.result = engine->GetFrameByIndex(index, 60 * kSecond, hints, delivery.frame);
    return delivery;
  }

  Delivery AtTime(Time time, const FrameHints& hints = {}) const {
    Delivery delivery;
    delivery.result = engine->GetFrame(time, 60 * kSecond, hints, delivery.frame);
    return delivery;
  }

  /// Every next frame up to the one marked last.
  std::vector<Delivery> PlayOut(const FrameHints& hints = {}) const {
    // A result other than S_OK ends the loop too, and that delivery stays in the list as its last
    // entry.
    std::vector<Delivery> frames;
    do {
      frames.push_back(At(kNext, hints));
      EXPECT_EQ(frames.back().result, S_OK) << "after " << frames.size() - 1 << " frames";
    } while (frames.back().result == S_OK && !frames.back().IsLast());
    return frames;
  }

  // Must stay declared before engine, whose initialiser uses it.
  const XMLNodePtr options = CreateNode(u"m-props");
  const ComPtr<MReaderActive> engine = MakeCounted<MReaderActive>(options);
};

}  // namespace drevo::test
