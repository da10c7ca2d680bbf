#pragma once
// The "Profile" view of the debug panel: what a profiled run adds up to, and
// a table of its functions (name, source and line, self share, total share,
// samples), sortable, whose rows lead to the function's line; copy as text.
// Hidden until a profile is shown; Escape hides it again. A game's profile
// has its frame strip above the table, and the top functions of the tick
// chosen in it beside.

#include "profiler/FrameRecords.h"
#include "profiler/ProfileData.h"

#include <QFrame>
#include <QString>

class FrameStrip;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QToolButton;

class ProfileView : public QFrame {
    Q_OBJECT
public:
    enum Column { NameColumn, SourceColumn, SelfColumn, TotalColumn, SamplesColumn, ColumnCount };

    explicit ProfileView(QWidget* parent);

    void showProfile(const ProfileReport& report);
    void showGameProfile(const GameProfile& profile);
    void closeView();
    // The table as tab-separated lines, in its present order.
    QString tableText() const;
    static QString SummaryOf(const ProfileReport& report);
    static QString SummaryOf(const GameProfile& profile);

    QLabel* m_lblSummary = nullptr; // its text is its accessible name
    QTableWidget* m_tblFunctions = nullptr;
    QPushButton* m_btnCopy = nullptr;
    QToolButton* m_btnClose = nullptr;
    // Of a game's profile; hidden for a run's.
    QWidget* m_pnlFrames = nullptr;
    FrameStrip* m_frameStrip = nullptr;
    QLabel* m_lblTick = nullptr;
    QListWidget* m_lstTickFunctions = nullptr;

signals:
    // A row of a function of the editor's text was chosen: its line, from 1.
    void lineChosen(int line);
    void closed();

private:
    void createTable();
    void createButtons();
    void createFrames();
    void fillTable(const ProfileReport& report);
    void showSummary(const QString& text);
    void showTick(int index);
};
