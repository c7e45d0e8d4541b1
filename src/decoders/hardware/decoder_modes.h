// The modes by which a decoding adapter names what it can do, and the formats of its surfaces.
#pragma once

#include "drevo/guid.h"
#include "drevo/records.h"

namespace drevo {

// VaDisplay::FindProfile has no row for this mode, so it answers nothing whatever the driver can
// do.
inline constexpr GUID kModeMpeg1 = MakeGuid("6F3EC719-3735-42CC-8063-65CC3CB36616");
inline constexpr GUID kModeMpeg2 = MakeGuid("EE27417F-5E28-4E65-BEEA-1D26B508ADC9");
inline constexpr GUID kModeMpeg2And1 = MakeGuid("86695F12-340E-4F04-9FD3-9253DD327460");
inline constexpr GUID kModeH264E = MakeGuid("1B81BE68-A0C7-11D3-B984-00C04F2E73C5");
// Differs from kModeH264E in a single digit, but VA-API's table of profiles has a row for that one
// alone.
inline constexpr GUID kModeH264F = MakeGuid("1B81BE69-A0C7-11D3-B984-00C04F2E73C5");
inline constexpr GUID kModeH264Intel = MakeGuid("604F8E68-4951-4C54-88FE-ABD25C15B3D6");
inline constexpr GUID kModeVc1D = MakeGuid("1B81BEA3-A0C7-11D3-B984-00C04F2E73C5");
inline constexpr GUID kModeVc1D2010 = MakeGuid("1B81BEA4-A0C7-11D3-B984-00C04F2E73C5");
inline constexpr GUID kModeHevcMain = MakeGuid("5B11D51B-2F4C-4452-BCC3-09F2A1160CC0");
inline constexpr GUID kModeHevcMain10 = MakeGuid("107AF0E0-EF1A-4D19-ABA8-67A163073D13");
inline constexpr GUID kModeVp9Profile0 = MakeGuid("463707F8-A1D0-4585-876D-83AA6D60B89E");

// FindProfile compares with this value to ask for 10-bit surfaces; any other format asks for 8-bit
// ones.
inline constexpr uint32_t kSurfaceP010 = MakeFourcc("P010");
inline constexpr uint32_t kSurfaceIYUV = MakeFourcc("IYUV");
// The RGB formats are small plain numbers instead of four characters, but share the same 32-bit
// type.
inline constexpr uint32_t kSurfaceA8R8G8B8 = 21;
inline constexpr uint32_t kSurfaceX8R8G8B8 = 22;

}  // namespace drevo
