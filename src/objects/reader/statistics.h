// The playback statistics that the hosting platform expects to find in a closed reader's tree.
#pragma once

#include "props/xml_node.h"

namespace drevo {

/// The node "stat" below `root`, unless the option "object::statistics.extended" names another.
XMLNodePtr GetStatisticsNode(const XMLNodePtr& root);

/// Sets the counters back and counts that it did. What describes the audio device stays.
void WritePlaybackStatistics(const XMLNodePtr& node);

}  // namespace drevo
