// Gathers the captions and ancillary data of one source, and puts them onto its frames. The first of these that has
// any is used: an ancillary-data file, an MCC file, an SCC file, the packets of the streams, line 21 of the picture.
#pragma once

#include <mutex>

#include "captions/caption_queue.h"
#include "captions/files/anc_file.h"
#include "captions/files/mcc_file.h"
#include "captions/files/scc_file.h"
#include "props/xml_node.h"

namespace drevo {

/// Where a frame's picture came from.
struct PictureOrigin {
  int stream = 0;
  Time stamp = 0;       ///< As the source stamped it, before any repair.
  bool jumped = false;  ///< The frame does not follow the one that was given captions before.
  bool isMain = true;   ///< The pictures of further tracks get only what they carry themselves.
};

/// The demux thread extracts while one other thread attaches. Every kind of data met is listed in "info::cc_type".
class MSplitterCaptionsBase {
 public:
  explicit MSplitterCaptionsBase(XMLNodePtr options) : options_(std::move(options)) {}

  /// Loads the file that "force_cc_file" names, or else, for a source that is a local file, those beside it. Before
  /// reading starts.
  void OpenSideCarCaptions(std::u16string_view sourcePath, bool isLocal, double rate);
  /// The label of the source's first frame, for side-car files that are labelled as the source is.
  void SetStartTimecode(const TimecodeRecord& start);

  /// Forgets what packets have brought, and from now on takes only those of `generation`.
  void Restart(int64_t generation);
  /// Keeps what the packet carries, and answers whether there was any.
  bool ExtractCaptions(const CaptionPacket& packet, int64_t generation);

  /// Answers whether anything was attached.
  bool AttachCaptions(IPlatformFrame& frame, const PictureOrigin& origin);

 private:
  /// These run under the lock.
  void SetCaptionInfo(std::u16string_view kind);
  bool HasCaptionData() const;
  std::vector<CaptionItem> GetCaptionData(const FrameInfo& frame, const PictureOrigin& origin);
  CaptionItem TakeSccPair(Time start, bool rewind);
  bool AttachItems(IPlatformFrame& frame, std::span<const CaptionItem> items);

  const XMLNodePtr options_;
  CANCDataFile anc_;
  MCCReader mcc_;
  SccStore scc_;

  std::mutex mutex_;  ///< Guards the rest.
  int64_t generation_ = 0;
  std::map<int, PictureCaptions> pictures_;  ///< By stream, as are the queues.
  std::map<int, CaptionQueue> queues_;
  bool streamsHaveCaptions_ = false;
  std::deque<CaptionItem> sccPairs_;  ///< Of the bursts that have begun.
  std::vector<std::u16string_view> listedKinds_;
};

}  // namespace drevo
