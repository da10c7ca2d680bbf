#pragma once
// The console window: one Lua line at a time above a transcript. It owns
// the one Lua state and handles every output message.

#include <QByteArrayView>
#include <QWidget>

class QFrame;
class QLineEdit;
class QKeyEvent;
class OutputPane;
class ScriptOutputEvent;
struct lua_State;

class TFormConsole : public QWidget {
    Q_OBJECT
public:
    explicit TFormConsole(QWidget* owner = nullptr);
    ~TFormConsole() override;

    QLineEdit* m_edInput = nullptr;
    QFrame* Panel1 = nullptr;
    OutputPane* m_reOutput = nullptr;
    lua_State* m_pLua = nullptr;

    // Topmost beside the topmost screen window while a game is shown, so
    // that showing the console brings it above the game; an ordinary
    // window otherwise.
    void FollowScreenLevel(bool topmost);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createInput();
    void createTranscript();
    void bringToFront();

    void OnScriptOutput(const ScriptOutputEvent& message);
    void OnScriptError(QByteArrayView text);
    // True when the key is swallowed.
    bool m_edInputKeyPress(QKeyEvent* key);
    void m_edInputKeyUp(QKeyEvent* key);

    // The input line received the press of the Enter that is down now; a
    // release whose press went elsewhere (the OK of an error box) is not
    // a key stroke of the line.
    bool m_bEnterPressed = false;
};
