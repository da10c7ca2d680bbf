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
