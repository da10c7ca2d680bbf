#pragma once
// The read-only output pane of both windows: lines appended one at a time,
// each in the colour of its kind.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QTimer>
#include <Qsci/qsciscintilla.h>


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

    // Hands pending lines to the widget.
    void flush();

    // Past this many bytes the oldest lines give way to a marker line
    // that counts them (256 MB unless set).
    void setByteLimit(qsizetype bytes);

    // An input method gets the caret's line, not the whole transcript.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createStyles();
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
};
