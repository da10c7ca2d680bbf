#include "screen/GameStart.h"

#include "console/FormConsole.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"
#include "screen/ScreenApi.h"
#include "shared/ErrorBox.h"
#include "shared/Forms.h"
#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

#include <QByteArray>
#include <QFileInfo>

namespace {
const char* const GameScriptPath = "./main.lua";
const char* const GameScriptMissing = "main.lua\n\n File not found.";
const char* const UnsavedGameScriptNote = "Game Start runs the saved main.lua; the text here has unsaved changes.";

// Errors of the game lead to the editor only when it holds this file.
QString g_gameScriptFile;
} // namespace

void RunGameStart()
{
    // The game's boxes belong to its window, wherever the command came from.
    const BoxOwnerScope owner(FormScreen);
    // Released when this call ends, whichever way it ends.
    OrvaneFile file;
    OrvaneString text;
    if (!file.OpenRead(GameScriptPath)) {
        FormScreen->ShowMessage(QByteArray(GameScriptMissing));
        return;
    }
    g_gameScriptFile = QFileInfo(QString::fromUtf8(GameScriptPath)).canonicalFilePath();
    const ScriptOriginScope origin(ScriptOrigin::GameScript);
    FormScreen->ShowScreen();
    RegisterScreenApi(FormConsole->m_pLua);
    file.ReadAll(text);
    file.Close();
    if (text.Length() > 0
        && RunChunk(FormConsole->m_pLua, text.c_str(), size_t(text.Length())) == CallOutcome::Aborted)
        return;
    CallScriptGlobal(FormConsole->m_pLua, "main");
}

QString GameScriptFile() { return g_gameScriptFile; }

QString GameStartNote(const QString& editorFile, bool modified)
{
    if (!modified || editorFile.isEmpty())
        return {};
    const QString game = QFileInfo(QString::fromUtf8(GameScriptPath)).canonicalFilePath();
    if (game.isEmpty() || QFileInfo(editorFile).canonicalFilePath() != game)
        return {};
    return QString::fromUtf8(UnsavedGameScriptNote);
}
