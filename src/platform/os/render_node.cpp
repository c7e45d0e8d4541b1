/*
 * Opens an adapter's render node by index: 0 gives /dev/dri/renderD128, 1 gives
 * /dev/dri/renderD129.
 */
#include "platform/os/render_node.h"

#include <fcntl.h>

#include "platform/text/format.h"

namespace drevo {

Descriptor OpenRenderNode(int adapter) {
  constexpr int kFirstNode = 128;
  return Descriptor(open(Format("/dev/dri/renderD%d", kFirstNode + adapter).c_str(), O_RDWR | O_CLOEXEC));
}

}  // namespace drevo
