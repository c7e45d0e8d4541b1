// Opening a source: its splitter, a decoder for each chosen stream, external audio, and the information about all that.
#pragma once

#include "reader/sources/open_abort.h"
#include "reader/tracks/track_set.h"

namespace drevo {

/// Gives the chosen streams of the main source their tracks, discards the others, and publishes the outcome under
/// "info". A stream whose decoder does not open is left out. Once `abort` has been aborted, as when the open is given
/// up while the captions files beside the source are read, it answers E_ABORT and publishes nothing more.
HRESULT OpenTracks(ComPtr<MContextBase> context, const XMLNodePtr& options, TrackSet& tracks, OpenAbort& abort);

/// Adds the tracks of "external_audio", "external_audio.1" and so on. A source that does not open is left out. Once
/// `abort` has been aborted it answers E_ABORT and adds and publishes nothing more.
HRESULT OpenExternalAudio(const XMLNodePtr& options, OpenAbort& abort, TrackSet& tracks);

}  // namespace drevo
