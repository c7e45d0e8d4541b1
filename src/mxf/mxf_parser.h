// From a path to the tracks that can be read: those of one MXF file, or the channels of a clip list or a set of files.
#pragma once

#include "mxf/clips/channel.h"

namespace drevo::mxf {

/// Opened once.
class CMXFParser {
 public:
  /// `options` hold for the file at `path`; those that it leads to heed only the abort flag.
  HRESULT Open(std::u16string_view path, const OpenOptions& options);

  const std::u16string& GetPath() const { return path_; }
  /// Null when the essence lies in channels.
  const CMXFFile* GetFile() const { return file_.get(); }
  /// Valid as long as the parser is.
  std::vector<const IDataSource*> GetSources() const;

  /// Asked only of a single file: a clip list may well be sound alone.
  bool HasVideoTrack() const;
  /// The first valid one, if any.
  TimecodeRecord GetStartTimecode() const;

 private:
  void UseCompanionsOrFile(std::unique_ptr<CMXFFile> file, const AbortFlag* abort);

  std::u16string path_;
  std::unique_ptr<CMXFFile> file_;
  std::vector<CMXFDataSource> tracks_;
  std::vector<CMXFChannel> channels_;
};

}  // namespace drevo::mxf
