/*
 * Fills a list with a script's call frames and reports the line of a chosen row. The widget is
 * built once and starts hidden; showTraceback refills and shows it, while closeView only hides it,
 * so the old rows stay until the next fill. What a row leads to is decided when it is filled: its
 * target line is stored under kLineRole, and choose reads it back before emitting lineChosen.
 */
#include "debugger/TracebackView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int kLineRole = Qt::UserRole; // the frame's line in the editor's text, or 0

QString text(const QByteArray& bytes) { return QString::fromUtf8(bytes); }
} // namespace

TracebackView::TracebackView(QWidget* parent) : QWidget(parent)
{
    createViews();
    hide();
}

void TracebackView::createViews()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout;
    m_title = new QLabel(QStringLiteral("Traceback"), this);
    row->addWidget(m_title, 1);
    m_btnClose = new QToolButton(this);
    m_btnClose->setText(QStringLiteral("\u00d7"));
    m_btnClose->setAccessibleName(QStringLiteral("Close traceback"));
    m_btnClose->setToolTip(QStringLiteral("Close (Escape)"));
    m_btnClose->setFocusPolicy(Qt::StrongFocus);
    connect(m_btnClose, &QToolButton::clicked, this, &TracebackView::closeView);
    row->addWidget(m_btnClose);
    layout->addLayout(row);
    m_frames = new QTreeWidget(this);
    m_frames->setAccessibleName(QStringLiteral("Traceback"));
    m_frames->setHeaderLabels({QStringLiteral("Function"), QStringLiteral("Source"), QStringLiteral("Line")});
    m_frames->setRootIsDecorated(false);
    m_frames->setUniformRowHeights(true);
    m_frames->header()->setStretchLastSection(true);
    layout->addWidget(m_frames);
    connect(m_frames, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { choose(m_frames->indexOfTopLevelItem(item)); });
    connect(m_frames, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { choose(m_frames->indexOfTopLevelItem(item)); });
    auto* escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape closes the view only while focus is in it or a child, so the key keeps its other uses
    // elsewhere in the window.
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QAction::triggered, this, &TracebackView::closeView);
    addAction(escape);
}

void TracebackView::showTraceback(const ScriptTraceback& traceback, bool editorText)
{
    m_frames->clear();
    for (const TracebackFrame& frame : traceback.frames) {
        QTreeWidgetItem* item = nullptr;
        if (frame.skipped > 0) {
            // This row stores no kLineRole, so choose reads an invalid QVariant as 0 and emits
            // nothing.
            item = new QTreeWidgetItem({QStringLiteral("..."), QStringLiteral("%1 frames left out").arg(frame.skipped)});
        } else {
            item = new QTreeWidgetItem({text(frame.function), text(frame.source),
                                        frame.line > 0 ? QString::number(frame.line) : QString()});
            item->setData(0, kLineRole, editorText && frame.chunkLine ? frame.line : 0);
        }
        m_frames->addTopLevelItem(item);
    }
    // With no frames topLevelItem gives null, and no row becomes current.
    m_frames->setCurrentItem(m_frames->topLevelItem(0));
    show();
}

void TracebackView::closeView() { hide(); }

void TracebackView::choose(int row)
{
    const QTreeWidgetItem* item = m_frames->topLevelItem(row);
    if (const int line = item ? item->data(0, kLineRole).toInt() : 0; line > 0)
        emit lineChosen(line);
}
