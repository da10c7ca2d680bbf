#pragma once
// The editor's lines shaded by their share of a profile's samples, in a
// margin of its own beside the line numbers, with the exact share on hover;
// by keys, the share of the caret's line is told as the caret moves.
// The margin has no width while no profile is shown.

#include "profiler/ProfileData.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <map>

class QsciScintilla;

class HeatMargin : public QObject {
    Q_OBJECT
public:
    static constexpr int kLevels = 5;

    explicit HeatMargin(QsciScintilla* editor);

    // 0 for no samples, kLevels for the hottest line's.
    static int LevelOf(int samples, int hottest);
    static QColor ColourOf(int level);

    void showHeat(const ProfileReport& report);
    void clearHeat();
    bool heatShown() const { return !m_lines.empty(); }
    // Of an editor line (from 0).
    int levelAt(int line) const;
    QString hoverText(int line) const;

signals:
    // The caret went to another line while the heat is shown.
    void caretLineShare(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMarkers();
    void caretMoved(int line);
    int marginLeft() const;

    QsciScintilla* m_editor;
    std::map<int, LineShare> m_lines; // by editor line, from 0
    int m_hottest = 0;
    int m_caretLine = -1;
};
