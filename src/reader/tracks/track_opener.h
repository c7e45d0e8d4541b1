// Opening a source: its splitter, a decoder for each chosen stream, external audio, and the information about all that.
#pragma once

#include "reader/sources/open_abort.h"
#include "reader/tracks/track_set.h"

namespace drevo {

/// Gives the chosen streams of the main source their tracks, discards the others, and publishes the outcome under
/// "info". A stream whose decoder does not open is left out.
HRESULT OpenTracks(ComPtr<MContextBase> context, const XMLNodePtr& options, TrackSet& tracks);

/// Adds the tracks of "external_audio", "external_audio.1" and so on. A source that does not open is left out.
void OpenExternalAudio(const XMLNodePtr& options, OpenAbort& abort, TrackSet& tracks);

}  // namespace drevo
