#pragma once
// The read-only output pane of both windows: lines appended one at a time,
// each in the colour of its kind.

#include "host/ScriptCallTraceback.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QTimer>
#include <Qsci/qsciscintilla.h>

#include <map>


class OutputPane : public QsciScintilla {
    Q_OBJECT
public:
    // One Scintilla style per kind colour. Blue is style 0, the one text
    // takes as it is inserted: print's lines, most of what a pane holds,
    // need no styling of their own.
    enum LineStyle : int { Blue = 0, Black, Red, Green };

    explicit OutputPane(QWidget* parent = nullptr);

    void appendLine(QByteArrayView text, LineStyle style);
    void clearPane();

    // Readers see every appended line, batched or not.
    QByteArray bytes();
    int paneLineCount();
    QByteArray lineBytes(int line);
    LineStyle lineStyle(int line);

    // The line where the message appended last begins (older lines may
    // have given way meanwhile).
    int lastMessageLine();
    // The traceback of the message appended last, kept beside its lines
    // and shown when the pointer rests on them. The text stays as it is.
    // Only the newest kKeptTracebacks are kept: a game that fails at every
    // tick must not grow them past what the byte limit allows its lines.
    static constexpr std::size_t kKeptTracebacks = 4096;
    void keepTraceback(ScriptTraceback traceback);
    // The traceback of the message that a line belongs to, or null.
    const ScriptTraceback* tracebackAt(int line);
    // What the pointer resting on the line shows: its traceback, or nothing.
    QString tracebackTip(int line);
    // The first line of the newest message with a traceback, or -1.
    int newestTracebackLine();

    // Hands pending lines to the widget.
    void flush();

    // Past this many bytes the oldest lines give way to a marker line
    // that counts them (256 MB unless set).
    void setByteLimit(qsizetype bytes);

    // An input method gets the caret's line, not the whole transcript.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // "Show Traceback" was chosen in a red line's context menu.
    void tracebackRequested(int line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void createStyles();
    void createTips();
    // Lines counted from the first appended since the pane was cleared,
    // whatever has given way since.
    long absoluteLine(int line) const;
    bool viewAtEnd();
    void dropOldestLines();

    // Lines gather here and reach Scintilla in one insertion, since inserting
    // them one by one costs far more than the text itself.
    QByteArray m_pending;
    // The styles of the pending bytes, as runs of one style.
    struct StyleRun {
        qsizetype length;
        LineStyle style;
    };
    QList<StyleRun> m_pendingRuns;
    void addRun(qsizetype length, LineStyle style);
    bool m_hasLines = false;
    LineStyle m_firstLineStyle = Black;
    QTimer m_flushTimer;
    qsizetype m_byteLimit;
    qsizetype m_shownBytes = 0; // the widget's text
    long m_removedLines = 0;
    long m_appendedLines = 0; // since the pane was cleared
    long m_lastMessage = 0;   // the absolute first line of the newest message
    struct KeptTraceback {
        int lineCount = 1;
        ScriptTraceback traceback;
    };
    std::map<long, KeptTraceback> m_tracebacks; // by the message's first absolute line
};
