// The device interface over VA-API.
#pragma once

#include "decoders/dxva/device.h"

namespace drevo {

/// The first adapter; null without one. It offers H.264 with long slices into NV12, and a processor that crops and
/// copies into system memory, leaving fields woven.
DxvaDevicePtr CreateVaDevice();

}  // namespace drevo
