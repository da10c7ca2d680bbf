#include "host/ScriptLoad.h"

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The chunk name as Lua shows it in front of a load error.
void pushChunkId(lua_State* L, const char* source)
{
    char out[LUA_IDSIZE];
    if (*source == '=') {
        std::snprintf(out, sizeof out, "%s", source + 1);
    } else if (*source == '@') {
        ++source;
        const size_t room = sizeof out - sizeof " '...' ";
        const size_t length = std::strlen(source);
        if (length > room)
            std::snprintf(out, sizeof out, "...%s", source + (length - room));
        else
            std::snprintf(out, sizeof out, "%s", source);
    } else if (*source == LUA_SIGNATURE[0]) {
        // loadstring names a chunk by its own bytes; Lua calls these so.
        std::snprintf(out, sizeof out, "binary string");
    } else {
        const size_t room = sizeof out - sizeof " [string \"...\"] ";
        size_t length = std::strcspn(source, "\n\r");
        if (length > room)
            length = room;
        const bool cut = source[length] != '\0';
        std::snprintf(out, sizeof out, "[string \"%.*s%s\"]", int(length), source, cut ? "..." : "");
    }
    lua_pushstring(L, out);
}

struct TextReader {
    lua_Reader inner;
    void* data;
    const char* chunkName;
    bool first;
};

// Lua picks text or binary by the first byte of the first block, so that
// block is the only one to check.
const char* readText(lua_State* L, void* ud, size_t* size)
{
    auto* reader = static_cast<TextReader*>(ud);
    const char* block = reader->inner(L, reader->data, size);
    if (reader->first) {
        reader->first = false;
        if (block && *size > 0 && block[0] == LUA_SIGNATURE[0]) {
            luaL_checkstack(L, 2, "too many nested functions");
            pushChunkId(L, reader->chunkName);         // [id]
            lua_pushliteral(L, ": attempt to load a binary chunk");
            lua_concat(L, 2);                          // [message]
            lua_error(L);                              // caught by lua_load
        }
    }
    return block;
}

int loadText(lua_State* L, lua_Reader reader, void* data, const char* chunkName)
{
    if (!chunkName)
        chunkName = "?";                               // as lua_load names it
    TextReader text{reader, data, chunkName, true};
    return lua_load(L, readText, &text, chunkName);
}

struct BufferData {
    const char* text;
    size_t length;
};

const char* readBuffer(lua_State*, void* ud, size_t* size)
{
    auto* buffer = static_cast<BufferData*>(ud);
    if (buffer->length == 0)
        return nullptr;
    *size = buffer->length;
    buffer->length = 0;
    return buffer->text;
}

// The rest of this file follows lauxlib, lbaselib and loadlib of Lua 5.1.5
// step for step, so that every message and argument check stays the same.

struct FileData {
    bool extraLine;
    FILE* file;
    char buffer[LUAL_BUFFERSIZE];
};

const char* readFile(lua_State*, void* ud, size_t* size)
{
    auto* file = static_cast<FileData*>(ud);
    if (file->extraLine) {
        file->extraLine = false;
        *size = 1;
        return "\n";
    }
    if (std::feof(file->file))
        return nullptr;
    *size = std::fread(file->buffer, 1, sizeof file->buffer, file->file);
    return *size > 0 ? file->buffer : nullptr;
}

int fileError(lua_State* L, const char* what, int nameIndex)
{
    const char* reason = std::strerror(errno);
    const char* fileName = lua_tostring(L, nameIndex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, fileName, reason);
    lua_remove(L, nameIndex);
    return LUA_ERRFILE;
}

// Results of a load as the library gives them: the function, or nil and
// the message.
int loadResults(lua_State* L, int status)
{
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int loadstringText(lua_State* L)
{
    size_t length;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    return loadResults(L, LoadTextBuffer(L, text, length, chunkName));
}

int loadfileText(lua_State* L)
{
    const char* fileName = luaL_optstring(L, 1, nullptr);
    return loadResults(L, LoadTextFile(L, fileName));
}

// The reader of load: calls the function at 1 and keeps each piece in the
// reserved slot 3, since lua_load owns the stack top.
const char* readPieces(lua_State* L, void*, size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);                               // [f name slot f]
    lua_call(L, 0, 1);                                 // [f name slot piece]
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (lua_isstring(L, -1)) {
        lua_replace(L, 3);                             // [f name piece]
        return lua_tolstring(L, 3, size);
    }
    luaL_error(L, "reader function must return a string");
    return nullptr;
}

int loadPieces(lua_State* L)
{
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);                                  // [f name slot]
    return loadResults(L, loadText(L, readPieces, nullptr, chunkName));
}

int dofileText(lua_State* L)
{
    const char* fileName = luaL_optstring(L, 1, nullptr);
    const int base = lua_gettop(L);
    if (LoadTextFile(L, fileName) != 0)
        lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

bool readable(const char* fileName)
{
    FILE* file = std::fopen(fileName, "r");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// Pushes the next template of a search path; null when none is left.
const char* pushNextTemplate(lua_State* L, const char* path)
{
    while (*path == *LUA_PATHSEP)
        ++path;
    if (*path == '\0')
        return nullptr;
    const char* end = std::strchr(path, *LUA_PATHSEP);
    if (!end)
        end = path + std::strlen(path);
    lua_pushlstring(L, path, size_t(end - path));
    return end;
}

// Runs with the package table as its environment, as the library's loader.
const char* findFile(lua_State* L, const char* name, const char* pathName)
{
    name = luaL_gsub(L, name, ".", LUA_DIRSEP);
    lua_getfield(L, LUA_ENVIRONINDEX, pathName);       // [... path]
    const char* path = lua_tostring(L, -1);
    if (!path)
        luaL_error(L, LUA_QL("package.%s") " must be a string", pathName);
    lua_pushliteral(L, "");                            // [... path tried]
    while ((path = pushNextTemplate(L, path)) != nullptr) {
        const char* fileName = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
        lua_remove(L, -2);                             // [... tried fileName]
        if (readable(fileName))
            return fileName;
        lua_pushfstring(L, "\n\tno file " LUA_QS, fileName);
        lua_remove(L, -2);                             // [... tried entry]
        lua_concat(L, 2);                              // [... tried]
    }
    return nullptr;
}

int luaFileLoader(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* fileName = findFile(L, name, "path");
    if (!fileName)
        return 1;                                      // the list of files tried
    if (LoadTextFile(L, fileName) != 0)
        luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s",
                   lua_tostring(L, 1), fileName, lua_tostring(L, -1));
    return 1;
}

const luaL_Reg kBaseLoaders[] = {
    {"dofile", dofileText},
    {"load", loadPieces},
    {"loadfile", loadfileText},
    {"loadstring", loadstringText},
    {nullptr, nullptr},
};

} // namespace

int LoadTextBuffer(lua_State* L, const char* text, size_t length, const char* chunkName)
{
    BufferData buffer{text, length};
    return loadText(L, readBuffer, &buffer, chunkName);
}

int LoadTextFile(lua_State* L, const char* fileName)
{
    FileData file;
    const int nameIndex = lua_gettop(L) + 1;
    file.extraLine = false;
    if (!fileName) {
        lua_pushliteral(L, "=stdin");
        file.file = stdin;
    } else {
        lua_pushfstring(L, "@%s", fileName);
        file.file = std::fopen(fileName, "r");
        if (!file.file)
            return fileError(L, "open", nameIndex);
    }
    int c = std::getc(file.file);
    if (c == '#') {                                    // a Unix script: skip the first line
        file.extraLine = true;
        while ((c = std::getc(file.file)) != EOF && c != '\n') {
        }
        if (c == '\n')
            c = std::getc(file.file);
    }
    if (c == LUA_SIGNATURE[0] && fileName) {
        // The library reopens binary files here; the load refuses them.
        file.file = std::freopen(fileName, "rb", file.file);
        if (!file.file)
            return fileError(L, "reopen", nameIndex);
        while ((c = std::getc(file.file)) != EOF && c != LUA_SIGNATURE[0]) {
        }
        file.extraLine = false;
    }
    std::ungetc(c, file.file);
    const int status = loadText(L, readFile, &file, lua_tostring(L, -1));
    const bool readFailed = std::ferror(file.file) != 0;
    if (fileName)
        std::fclose(file.file);
    if (readFailed) {
        lua_settop(L, nameIndex);
        return fileError(L, "read", nameIndex);
    }
    lua_remove(L, nameIndex);
    return status;
}

void OpenTextLoaders(lua_State* L)
{
    lua_pushvalue(L, LUA_GLOBALSINDEX);                // [G]
    luaL_register(L, nullptr, kBaseLoaders);           // [G]
    lua_pop(L, 1);                                     // []

    lua_getfield(L, LUA_GLOBALSINDEX, "package");      // [package]
    lua_getfield(L, -1, "loaders");                    // [package loaders]
    lua_pushcfunction(L, luaFileLoader);               // [package loaders loader]
    lua_pushvalue(L, -3);                              // [package loaders loader package]
    lua_setfenv(L, -2);                                // [package loaders loader]
    lua_rawseti(L, -2, 2);                             // [package loaders]
    lua_pop(L, 2);                                     // []
}
