// Lua is linked as C++, so its errors are exceptions: they unwind our frames properly, and a protected call also
// catches what our own functions throw.

#include "reader/sources/web/script_host.h"

#include <lua.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "core/text/decoding.h"
#include "platform/text/utf.h"
#include "reader/sources/web/page_text.h"

namespace drevo {
namespace {

constexpr uint16_t kPlaylistScriptId = 102;
constexpr TextResource kResources[] = {{u"TEXT", kPlaylistScriptId, R"lua(
local function attribute(tag, name)
  return tag:match("%s" .. name .. '%s*=%s*"([^"]*)"') or tag:match("%s" .. name .. "%s*=%s*'([^']*)'")
end

function parse()
  local embedded
  for name, tag in (host.readline() or ""):gmatch("<(%a+)([^<>]*)") do
    name = name:lower()
    if name == "meta" and (attribute(tag, "property") or ""):match("^og:video$") then
      embedded = attribute(tag, "content") or embedded
      break
    elseif name == "video" or name == "source" then
      embedded = embedded or attribute(tag, "src")
    end
  end
  return embedded and {{path = host.strings.resolve_xml_special_chars(embedded)}} or {}
end
)lua"}};

/// The picture height that scripts are told to prefer.
constexpr lua_Integer kPreferredResolution = 1080;

/// One run, handed to Lua as light user data.
struct Run {
  std::string_view script;
  std::string_view address;
  std::optional<std::string_view> unreadPage;
  std::string path;
};

void PushText(lua_State* lua, std::string_view text) { lua_pushlstring(lua, text.data(), text.size()); }

std::string_view CheckText(lua_State* lua, int index) {
  size_t size = 0;
  const char* text = luaL_checklstring(lua, index, &size);
  return {text, size};
}

int ScriptReadline(lua_State* lua) {
  Run& run = *static_cast<Run*>(lua_touserdata(lua, lua_upvalueindex(1)));
  const std::optional<std::string_view> page = std::exchange(run.unreadPage, std::nullopt);
  page ? PushText(lua, *page) : lua_pushnil(lua);
  return 1;
}

/// Answers one text for each argument.
template <std::string (*kConvert)(std::string_view)>
int ScriptConvert(lua_State* lua) {
  const int count = lua_gettop(lua);
  for (int argument = 1; argument <= count; ++argument) {
    PushText(lua, kConvert(CheckText(lua, argument)));
    lua_replace(lua, argument);
  }
  return count;
}

int ScriptMsgIgnore(lua_State* /*lua*/) { return 0; }

int ScriptVarInherit(lua_State* lua) {
  CheckText(lua, 2);
  lua_pushinteger(lua, kPreferredResolution);
  return 1;
}

/// Adds a table of functions to the table on top of the stack.
void AddFunctions(lua_State* lua, const char* table, std::initializer_list<luaL_Reg> functions) {
  lua_newtable(lua);
  for (const luaL_Reg& function : functions) {
    lua_pushcfunction(lua, function.func);
    lua_setfield(lua, -2, function.name);
  }
  lua_setfield(lua, -2, table);
}

void RegisterHostTable(lua_State* lua, Run& run) {
  lua_newtable(lua);
  lua_pushlightuserdata(lua, &run);
  lua_pushcclosure(lua, ScriptReadline, 1);
  lua_setfield(lua, -2, "readline");
  AddFunctions(
      lua, "strings",
      {{"decode_uri", ScriptConvert<DecodeUri>}, {"resolve_xml_special_chars", ScriptConvert<ResolveXmlEntities>}});
  AddFunctions(
      lua, "msg",
      {{"dbg", ScriptMsgIgnore}, {"warn", ScriptMsgIgnore}, {"err", ScriptMsgIgnore}, {"info", ScriptMsgIgnore}});
  AddFunctions(lua, "var", {{"inherit", ScriptVarInherit}});
  PushText(lua, run.address);
  lua_setfield(lua, -2, "path");
  PushText(lua, "https");
  lua_setfield(lua, -2, "access");
  lua_setglobal(lua, "host");
}

/// All of it runs in one protected call, since nearly every step can raise an error.
int RunProtected(lua_State* lua) {
  Run& run = *static_cast<Run*>(lua_touserdata(lua, 1));
  luaL_openlibs(lua);
  if (luaL_loadbuffer(lua, run.script.data(), run.script.size(), "playlist") != 0) return lua_error(lua);
  lua_call(lua, 0, 0);
  RegisterHostTable(lua, run);
  lua_getglobal(lua, "parse");
  lua_call(lua, 0, 1);
  if (lua_isnil(lua, -1)) return 0;

  luaL_checktype(lua, -1, LUA_TTABLE);
  lua_pushnil(lua);
  if (!lua_next(lua, -2) || !lua_istable(lua, -1)) return 0;
  lua_getfield(lua, -1, "path");
  if (lua_isstring(lua, -1)) run.path = CheckText(lua, -1);
  return 0;
}

}  // namespace

HRESULT RunPlaylistScript(std::string_view script, std::string_view address, std::string_view page, std::string& path) {
  Run run{script, address, page};
  const std::unique_ptr<lua_State, decltype(&lua_close)> lua(luaL_newstate(), lua_close);
  if (!lua || lua_cpcall(lua.get(), RunProtected, &run) != 0) return E_FAIL;
  path = std::move(run.path);
  return S_OK;
}

std::string PlaylistScript() { return ToUtf8(LoadResourceText(kResources, u"TEXT", kPlaylistScriptId).value_or(u"")); }

}  // namespace drevo
