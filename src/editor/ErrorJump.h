#pragma once
// From a red line of an output pane to the editor line it names: a double
// click or Enter on the line selects that line in the editor, when the
// error's origin is the editor's text. The line that an error of RUN names
// is marked in the editor's margin until the next RUN, Reset, New or Open.

#include "host/ScriptOrigin.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

class OutputPane;
class QWidget;
class TFormMain;

class ErrorJump : public QObject {
    Q_OBJECT
public:
    explicit ErrorJump(TFormMain* form);

    // Double clicks and Enter on the pane's red lines lead to the editor.
    // F6 in the pane's window moves the focus between the pane and its
    // partner (the editor, the console's input line), so that Enter on a
    // line needs no mouse.
    void watch(OutputPane* pane, QWidget* partner);

    // An error line has been shown; one of RUN marks its line.
    void errorShown(QByteArrayView text, ScriptOrigin origin);
    void clearMarker();
    // The editor line (from 0) with the marker, or -1.
    long markedLine() const;

    // Whether the lines of calls of this origin are the editor's lines.
    bool isEditorText(ScriptOrigin origin) const { return whyNotHere(origin).isEmpty(); }

    // Goes to the line that the pane's line names; false, with the reason in
    // the status bar, when it can't.
    bool jumpFrom(OutputPane* pane, int line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMarker();
    // Why the origin's lines are not the editor's; empty when they are.
    QString whyNotHere(ScriptOrigin origin) const;
    void selectLine(long line);
    void tell(const QString& reason);

    TFormMain* m_form;
};
