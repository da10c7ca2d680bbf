/*
 * Shows a finished profile as a summary line and a sortable table of functions, with a frame strip
 * and a list for the chosen tick when it is a game's. showProfile and showGameProfile refill the
 * same widgets and set the panel's height, so either can follow the other. Rows carry their line
 * in the editor's text under kLineRole, with 0 for functions defined elsewhere; activating a row
 * emits lineChosen only for a line above 0. Closing just hides the panel, and its contents stay
 * until the next profile.
 */
#include "profiler/ProfileView.h"

#include "profiler/FrameStrip.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kViewHeight = 170;
constexpr int kFramesHeight = 96; // added for a game's frame strip
constexpr int kTickListWidth = 300;
constexpr int kLineRole = Qt::UserRole;     // a function's line in the editor's text, or 0
constexpr int kSortRole = Qt::UserRole + 1; // the number the column sorts by

// Sorts by the number behind the text.
class NumberItem : public QTableWidgetItem {
public:
    // The number is kept beside the text because as text "9.5 %" would sort above "10.0 %".
    NumberItem(const QString& text, double value) : QTableWidgetItem(text)
    {
        setData(kSortRole, value);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The table calls this when it sorts, so both items need kSortRole; fillTable puts only
    // NumberItems in the three number columns.
    bool operator<(const QTableWidgetItem& other) const override
    {
        return data(kSortRole).toDouble() < other.data(kSortRole).toDouble();
    }
};

QString percent(double share) { return QString::number(share, 'f', 1) + QStringLiteral(" %"); }

QString counted(long long count, const char* one, const char* many)
{
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(count == 1 ? one : many);
}

} // namespace

ProfileView::ProfileView(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ProfileView"));
    setAccessibleName(QStringLiteral("Profile"));
    setFrameShape(QFrame::StyledPanel);
    setFixedHeight(kViewHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    // Each of these adds its part to the end of the layout, so the layout must exist already and
    // the order of the calls is the order from top to bottom.
    createButtons();
    createFrames();
    createTable();
    hide();
}

void ProfileView::createButtons()
{
    auto* row = new QHBoxLayout;
    m_lblSummary = new QLabel(this);
    m_lblSummary->setObjectName(QStringLiteral("lblProfileSummary"));
    row->addWidget(m_lblSummary, 1);
    m_btnCopy = new QPushButton(QStringLiteral("Copy"), this);
    m_btnCopy->setAccessibleName(QStringLiteral("Copy profile"));
    // The text is built at the click, so the copy has the order the user has sorted the table
    // into.
    connect(m_btnCopy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(tableText()); });
    row->addWidget(m_btnCopy);
    m_btnClose = new QToolButton(this);
    m_btnClose->setText(QStringLiteral("\u00d7"));
    m_btnClose->setAccessibleName(QStringLiteral("Close profile"));
    m_btnClose->setToolTip(QStringLiteral("Close (Escape)"));
    m_btnClose->setFocusPolicy(Qt::StrongFocus);
    connect(m_btnClose, &QToolButton::clicked, this, &ProfileView::closeView);
    row->addWidget(m_btnClose);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    // Escape anywhere in the panel hides it.
    auto* escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    // Acts only while the focus is in this panel or a child of it, so Escape elsewhere keeps its
    // own meaning.
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QAction::triggered, this, &ProfileView::closeView);
    // A shortcut works only once its action belongs to a widget; being a child object is not
    // enough.
    addAction(escape);
}

void ProfileView::createFrames()
{
    m_pnlFrames = new QWidget(this);
    auto* row = new QHBoxLayout(m_pnlFrames);
    row->setContentsMargins(0, 0, 0, 0);
    m_frameStrip = new FrameStrip(m_pnlFrames);
    row->addWidget(m_frameStrip, 1);
    auto* tick = new QVBoxLayout;
    m_lblTick = new QLabel(m_pnlFrames);
    m_lblTick->setObjectName(QStringLiteral("lblTick"));
    m_lblTick->setWordWrap(true);
    tick->addWidget(m_lblTick);
    m_lstTickFunctions = new QListWidget(m_pnlFrames);
    m_lstTickFunctions->setObjectName(QStringLiteral("lstTickFunctions"));
    m_lstTickFunctions->setAccessibleName(QStringLiteral("Top functions of the tick"));
    tick->addWidget(m_lstTickFunctions, 1);
    auto* tickBox = new QWidget(m_pnlFrames);
    // The label and the list were made as children of m_pnlFrames; setting the layout moves them
    // into tickBox, whose fixed width then leaves the rest of the row to the strip.
    tickBox->setLayout(tick);
    tick->setContentsMargins(0, 0, 0, 0);
    tickBox->setFixedWidth(kTickListWidth);
    row->addWidget(tickBox);
    // Connected before any ticks are set, so a choice the strip makes while it takes them reaches
    // showTick too.
    connect(m_frameStrip, &FrameStrip::tickChosen, this, &ProfileView::showTick);
    connect(m_lstTickFunctions, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int line = item->data(kLineRole).toInt();
        if (line > 0)
            emit lineChosen(line);
    });
    static_cast<QVBoxLayout*>(layout())->addWidget(m_pnlFrames);
    // A plain run has no ticks; showGameProfile alone shows this part.
    m_pnlFrames->hide();
}

void ProfileView::createTable()
{
    m_tblFunctions = new QTableWidget(0, ColumnCount, this);
    m_tblFunctions->setObjectName(QStringLiteral("tblProfile"));
    m_tblFunctions->setAccessibleName(QStringLiteral("Functions by time"));
    m_tblFunctions->setHorizontalHeaderLabels({QStringLiteral("Function"), QStringLiteral("Source and line"),
                                               QStringLiteral("Self"), QStringLiteral("Total"), QStringLiteral("Samples")});
    m_tblFunctions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tblFunctions->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tblFunctions->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tblFunctions->verticalHeader()->hide();
    m_tblFunctions->horizontalHeader()->setStretchLastSection(true);
    // Tab leaves the table for the next widget instead of going from cell to cell.
    m_tblFunctions->setTabKeyNavigation(false);
    connect(m_tblFunctions, &QTableWidget::itemActivated, this, [this](QTableWidgetItem* item) {
        // The line is kept on the name cell alone, so it is looked up there whichever cell of the
        // row was activated.
        const int line = m_tblFunctions->item(item->row(), NameColumn)->data(kLineRole).toInt();
        if (line > 0)
            emit lineChosen(line);
    });
    static_cast<QVBoxLayout*>(layout())->addWidget(m_tblFunctions, 1);
}

QString ProfileView::SummaryOf(const ProfileReport& report)
{
    // Without shares, the sample count and the way the run ended are left out as well.
    if (report.tooShort)
        return QStringLiteral("Too short to profile");
    QString text = QStringLiteral("Profile: %1 samples of 1 ms").arg(report.samples);
    if (report.end == ProfileEnd::Failed)
        text += QStringLiteral(", ended by an error");
    else if (report.end == ProfileEnd::Stopped)
        text += QStringLiteral(", stopped");
    return text;
}

void ProfileView::fillTable(const ProfileReport& report)
{
    // With sorting on, setting a cell of the sorted column could move its row at once, and the
    // cells that follow would land in another function's row.
    m_tblFunctions->setSortingEnabled(false);
    // Rows left over from a longer profile go here; the cells of the others are replaced below.
    m_tblFunctions->setRowCount(static_cast<int>(report.functions.size()));
    int row = 0;
    for (const FunctionShare& function : report.functions) {
        auto* name = new QTableWidgetItem(QString::fromUtf8(function.name));
        // A line number means something to the editor only for its own text, so other functions
        // get 0 here and still show their line in the source column.
        name->setData(kLineRole, function.inText ? function.line : 0);
        m_tblFunctions->setItem(row, NameColumn, name);
        m_tblFunctions->setItem(row, SourceColumn,
                                new QTableWidgetItem(QString::fromUtf8(function.source) + QLatin1Char(':')
                                                     + QString::number(function.line)));
        m_tblFunctions->setItem(row, SelfColumn, new NumberItem(percent(function.selfShare), function.selfShare));
        m_tblFunctions->setItem(row, TotalColumn, new NumberItem(percent(function.totalShare), function.totalShare));
        m_tblFunctions->setItem(row, SamplesColumn,
                                new NumberItem(QString::number(function.selfSamples), function.selfSamples));
        ++row;
    }
    m_tblFunctions->resizeColumnsToContents();
    m_tblFunctions->setSortingEnabled(true);
    // A new profile starts with the highest self share on top, whatever column the user sorted the
    // last one by.
    m_tblFunctions->sortItems(SelfColumn, Qt::DescendingOrder);
    // After the sort, so that the chosen row is the top one and not the first one filled in.
    if (row > 0)
        m_tblFunctions->setCurrentCell(0, NameColumn);
}

void ProfileView::showSummary(const QString& text)
{
    m_lblSummary->setText(text);
    m_lblSummary->setAccessibleName(text);
}

void ProfileView::showProfile(const ProfileReport& report)
{
    showSummary(SummaryOf(report));
    fillTable(report);
    // Undoes what an earlier game profile left: its frame strip and the height added for it.
    m_pnlFrames->hide();
    setFixedHeight(kViewHeight);
    show();
    m_tblFunctions->setFocus(Qt::OtherFocusReason);
}

// Gives for example "Game profile: 2400 samples of 1 ms, 150 ticks, 3 over 16 ms in the last
// seconds, 1 call stopped". Parts with a count of 0 are left out, except the ticks, which are told
// even when there are too few samples.
QString ProfileView::SummaryOf(const GameProfile& profile)
{
    QString text = profile.report.tooShort ? QStringLiteral("Too short to profile")
                                           : QStringLiteral("Game profile: %1 samples of 1 ms").arg(profile.report.samples);
    text += QStringLiteral(", ") + counted(profile.ticksSeen, "tick", "ticks");
    // Counted among the ticks the profile holds, not among ticksSeen, hence the "last seconds" in
    // the text.
    const auto stutters = std::count_if(profile.ticks.begin(), profile.ticks.end(), FrameRecords::IsStutter);
    if (stutters > 0)
        text += QStringLiteral(", %1 over 16 ms in the last seconds").arg(stutters);
    if (profile.failedCalls > 0)
        text += QStringLiteral(", ") + counted(profile.failedCalls, "call", "calls") + QStringLiteral(" ended by an error");
    if (profile.stoppedCalls > 0)
        text += QStringLiteral(", ") + counted(profile.stoppedCalls, "call", "calls") + QStringLiteral(" stopped");
    return text;
}

void ProfileView::showGameProfile(const GameProfile& profile)
{
    showSummary(SummaryOf(profile));
    fillTable(profile.report);
    // Comes before the check of chosenTick, which tells whether the new ticks led to a choice;
    // without one, showTick(-1) clears the list of the profile before.
    m_frameStrip->setTicks(profile.ticks);
    // With ticks, choosing one has shown it.
    if (m_frameStrip->chosenTick() < 0)
        showTick(-1);
    m_pnlFrames->show();
    setFixedHeight(kViewHeight + kFramesHeight);
    show();
    // The strip first: a game is profiled for its stutters.
    m_frameStrip->setFocus(Qt::OtherFocusReason);
}

void ProfileView::showTick(int index)
{
    // Cleared ahead of the index check, so that no functions of an earlier tick stay under the "No
    // ticks" text.
    m_lstTickFunctions->clear();
    const std::vector<FrameTick>& ticks = m_frameStrip->ticks();
    if (index < 0 || index >= int(ticks.size())) {
        m_lblTick->setText(QStringLiteral("No ticks: the game's timer did not tick."));
        return;
    }
    const FrameTick& tick = ticks[size_t(index)];
    m_lblTick->setText(FrameStrip::TickText(tick, index, int(ticks.size())));
    for (const FunctionShare& function : tick.top) {
        // Each arg() fills the lowest numbers still open, so their order must follow %1 to %5. The
        // list passed as the parent takes the item in and owns it.
        auto* item = new QListWidgetItem(QStringLiteral("%1  %2 (%3 samples)  %4:%5")
                                             .arg(QString::fromUtf8(function.name), percent(function.selfShare))
                                             .arg(function.selfSamples)
                                             .arg(QString::fromUtf8(function.source))
                                             .arg(function.line),
                                         m_lstTickFunctions);
        item->setData(kLineRole, function.inText ? function.line : 0);
    }
    // This row has no kLineRole; its line reads as 0, so activating it leads nowhere.
    if (tick.top.empty())
        new QListWidgetItem(QStringLiteral("No samples in this tick"), m_lstTickFunctions);
    // There is a row 0 by now: a function or the line that says there are none.
    m_lstTickFunctions->setCurrentRow(0);
}

void ProfileView::closeView()
{
    // A second call, or one while the panel is not on screen, emits no closed signal.
    if (!isVisible())
        return;
    hide();
    emit closed();
}

QString ProfileView::tableText() const
{
    QStringList lines;
    QStringList header;
    for (int column = 0; column < ColumnCount; ++column)
        header << m_tblFunctions->horizontalHeaderItem(column)->text();
    lines << header.join(QLatin1Char('\t'));
    for (int row = 0; row < m_tblFunctions->rowCount(); ++row) {
        QStringList cells;
        // Relies on fillTable having set all the columns of each row, as item() gives null for a
        // cell never set.
        for (int column = 0; column < ColumnCount; ++column)
            cells << m_tblFunctions->item(row, column)->text();
        lines << cells.join(QLatin1Char('\t'));
    }
    // The summary comes first, then the header and the rows, each on a line of its own, with a
    // line break at the end.
    return m_lblSummary->text() + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
