// Whether the pictures read from a place near the end of a stream tell where it stops showing.
#include "reader/sources/ffmpeg/showing_end.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace drevo::test {
namespace {

/// One letter a picture in stored order: I or P a reference, B a B picture; lower case where it has no stamp.
std::vector<CodedPicture> Pictures(std::string_view letters) {
  std::vector<CodedPicture> pictures;
  int64_t stamp = 0;
  for (const char letter : letters) {
    const bool stamped = letter >= 'A' && letter <= 'Z';
    pictures.push_back({.stamp = stamped ? std::optional(stamp) : std::nullopt,
                        .duration = 1,
                        .bidirectional = letter == 'B' || letter == 'b'});
    ++stamp;
  }
  return pictures;
}

TEST(ShowingEnd, AWindowTellsTheEndOnlyFromItsWholePicturesOn) {
  struct Case {
    std::string_view pictures;
    bool isMpeg;
    int reorder;
    bool holds;
  };
  // The first picture may be the tail of one that the window cut. Of MPEG video, what is stored before a reference
  // picture shows before it, so a stamp counts from the first whole reference on; other video needs more pictures
  // before its stamp than it reorders, and a margin of eight.
  for (const auto& [pictures, isMpeg, reorder, holds] : {
           Case{"P", true, 1, false},
           Case{"PBBpbb", true, 1, false},
           Case{"pBBPbb", true, 1, true},
           Case{"pbbpBB", true, 1, true},
           Case{"pBB", true, 1, false},
           Case{"iPPPPPPPPP", false, 1, false},
           Case{"iPPPPPPPPPP", false, 1, true},
           Case{"iPPPPPPPPPp", false, 1, false},
           Case{"iPPPPPPPPPPP", false, 3, false},
           Case{"ipppppppppppP", false, 3, true},
       }) {
    SCOPED_TRACE(std::string(pictures));
    EXPECT_EQ(HoldsShowingEnd(Pictures(pictures), isMpeg, reorder), holds);
  }
}

// A picture shows, at the latest, once as many more as the stream reorders have been decoded: a stamped one among the
// first nine shows before any that follows the first reorder + 9.
TEST(ShowingEnd, TheFirstPicturesTellTheStartWhereOneOfTheFirstFewIsStamped) {
  EXPECT_EQ(PicturesThatStartShowing(2), 11);
  struct Case {
    std::string_view pictures;
    bool holds;
  };
  for (const auto& [pictures, holds] : {
           Case{"Ipp", true},
           Case{"ippppppppPP", false},
           Case{"ppppppppPpp", true},
           Case{"Ippppppppppppp", true},
       }) {
    SCOPED_TRACE(std::string(pictures));
    EXPECT_EQ(HoldsShowingStart(Pictures(pictures), 2), holds);
  }
}

// The head of a stream is read only until it settles where the stream starts to show, which must be where all of its
// first pictures put it: a stamped reference picture read last still waits for the B pictures that show before it.
TEST(ShowingEnd, TheHeadIsReadOnlyUntilItSettlesTheStart) {
  struct Case {
    std::string_view pictures;
    size_t settledBy;  ///< How many pictures settle it; 0 where none do.
  };
  for (const auto& [pictures, settledBy] : {
           Case{"IPBBPBB", 2},
           Case{"PbbPbb", 4},
           Case{"ibbPbbP", 7},
           Case{"BBIbb", 1},
           Case{"bbIbbP", 6},
           Case{"ibbpbb", 0},
           Case{"I", 0},
       }) {
    SCOPED_TRACE(std::string(pictures));
    const std::vector<CodedPicture> all = Pictures(pictures);
    const std::span<const CodedPicture> whole(all);
    size_t settled = 0;
    for (size_t read = 1; read <= all.size() && !settled; ++read) {
      if (SettlesShowingStart(whole.first(read))) settled = read;
    }
    EXPECT_EQ(settled, settledBy);
    if (settled) {
      EXPECT_EQ(ShowingStart(whole.first(settled)), ShowingStart(whole));
    }
  }
}

}  // namespace
}  // namespace drevo::test
