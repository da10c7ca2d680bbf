#pragma once
// What the debugger's window tests share: the editor window shown, and RUN
// of its text going on after every pause.

#include "AppFixture.h"
#include "debugger/EditorDebugger.h"
#include "editor/FormMain.h"

#include <QTimer>
#include <QtTest>

#include <functional>

// The forms made and the editor window shown; in initTestCase.
inline void ShowEditorForDebugging()
{
    QApplication::setQuitOnLastWindowClosed(false);
    CreateForms();
    FormMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormMain));
}

// RUN of the editor's text as it is, going on after every pause (after
// the first 1,000, it stays paused); onPause runs first at each, with the
// paused line (from 1). The lines paused on.
inline QList<int> RunGoingOnAfterPauses(QObject* context, const std::function<void(int)>& onPause = {})
{
    EditorDebugger* debugger = FormMain->m_pDebugger;
    QList<int> pauses;
    auto connection = QObject::connect(debugger, &EditorDebugger::pauseStarted, context, [&](int line) {
        pauses << line + 1;
        QTimer::singleShot(0, [&, line] {
            if (onPause)
                onPause(line + 1);
            if (debugger->isPaused() && pauses.size() < 1000)
                debugger->continueCall();
        });
    });
    FormMain->RunScript();
    QObject::disconnect(connection);
    return pauses;
}
