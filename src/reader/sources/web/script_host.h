// Runs a playlist script, in Lua, over a downloaded page.
#pragma once

#include <string>
#include <string_view>

#include "drevo/result.h"

namespace drevo {

/// Calls the script's function "parse" in a fresh state whose global table "host" offers `address` and `page`.
/// `path` receives the field "path" of the first entry of the table that it returns, and stays empty when there is
/// none. E_FAIL when the script fails, or returns something other than a table or nothing. All text is UTF-8.
HRESULT RunPlaylistScript(std::string_view script, std::string_view address, std::string_view page, std::string& path);

/// The script that is built in: it finds the address of a page's "og:video" or of its first video element.
std::string PlaylistScript();

}  // namespace drevo
