#pragma once
// Helpers shared by the tests that drive the real windows offscreen.

#include "console/FormConsole.h"
#include "editor/FormMain.h"
#include "shared/Forms.h"
#include "shared/OutputPane.h"

#include <QByteArray>
#include <QLineEdit>
#include <QToolButton>
#include <QList>
#include <QPair>
#include <QtTest>

#include <lua.hpp>

using PaneLine = QPair<QByteArray, int>;
using PaneLines = QList<PaneLine>;

inline PaneLines paneLines(OutputPane* pane)
{
    PaneLines lines;
    for (int i = 0; i < pane->paneLineCount(); ++i)
        lines.append({pane->lineBytes(i), int(pane->lineStyle(i))});
    return lines;
}

inline PaneLines consoleLines() { return paneLines(FormConsole->m_reOutput); }
inline PaneLines editorLines() { return paneLines(FormMain->m_reOutput); }

// A number global of the shared state; 0 when it is none.
inline double globalNumber(const char* name)
{
    lua_State* L = FormConsole->m_pLua;
    lua_getglobal(L, name);                // [value]
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);                         // []
    return value;
}

inline PaneLine blue(const QByteArray& text) { return {text, OutputPane::Blue}; }
inline PaneLine red(const QByteArray& text) { return {text, OutputPane::Red}; }
inline PaneLine black(const QByteArray& text) { return {text, OutputPane::Black}; }
inline PaneLine green(const QByteArray& text) { return {text, OutputPane::Green}; }

// Answers the next modal dialog or message box from inside its own loop.
template <class Answer>
void answerNextModal(Answer answer, int delayMs = 0)
{
    QTimer::singleShot(delayMs, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            answerNextModal(answer, 10);
            return;
        }
        answer(modal);
    });
}

#include <QDeadlineTimer>
#include <QDialog>
#include <QStringList>

// Answers the next modal widget of type W; gives up once the deadline passes,
// so a modal that never comes can't catch a later one by mistake.
template <class W, class Answer>
void answerNextModalOf(Answer answer, QDeadlineTimer deadline = QDeadlineTimer(5000), int delayMs = 0)
{
    QTimer::singleShot(delayMs, [answer, deadline] {
        if (auto* modal = qobject_cast<W*>(QApplication::activeModalWidget())) {
            answer(modal);
            return;
        }
        if (!deadline.hasExpired())
            answerNextModalOf<W>(answer, deadline, 10);
    });
}

// While alive, notes the title of every modal widget (of the given class,
// if one is given) that shows up and closes it, so a test that expects none
// fails instead of hanging.
class ModalWatch {
public:
    explicit ModalWatch(const QMetaObject* only = nullptr)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, only] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || (only && !modal->inherits(only->className())))
                return;
            titles << modal->windowTitle();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_timer.start(10);
    }
    QStringList titles;

private:
    QTimer m_timer;
};
