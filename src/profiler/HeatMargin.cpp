/*
 * Shades the editor's lines by their share of a profile's samples and tells that share by tooltip
 * or signal. showHeat fills m_lines, keyed by editor line from 0, and gives every line it keeps
 * one marker; clearHeat takes both away again. An empty m_lines means that no heat is shown, and
 * the caret and tooltip handlers then do nothing of their own. Markers and levelAt both go through
 * LevelOf with m_hottest, so they agree.
 */
#include "profiler/HeatMargin.h"

#include "editor/EditorMarks.h"
#include "shared/Palette.h"

#include <Qsci/qsciscintilla.h>

#include <QHelpEvent>
#include <QToolTip>

namespace {

using namespace EditorMarks;

constexpr int kMarginWidth = 12;

// Level 1 has the marker kFirstHeatMarker and the others follow it, so the mask is kLevels bits in
// a row.
int heatMask()
{
    int mask = 0;
    for (int level = 1; level <= HeatMargin::kLevels; ++level)
        mask |= 1 << (kFirstHeatMarker + level - 1);
    return mask;
}

// A part of 0 gives from and 1 gives to; it must stay within that range, which fromRgbF expects of
// the sums.
QColor blend(const QColor& from, const QColor& to, double part)
{
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * part),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * part),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * part));
}

} // namespace

HeatMargin::HeatMargin(QsciScintilla* editor) : QObject(editor), m_editor(editor)
{
    createMarkers();
    // Tooltip events of a scroll area arrive at its viewport, not at the editor widget.
    editor->viewport()->installEventFilter(this);
    // A reader's user hears the share, who cannot point at the margin.
    connect(editor, &QsciScintilla::cursorPositionChanged, this, [this](int line, int) { caretMoved(line); });
}

void HeatMargin::createMarkers()
{
    for (int level = 1; level <= kLevels; ++level) {
        const int marker = kFirstHeatMarker + level - 1;
        m_editor->markerDefine(QsciScintilla::FullRectangle, marker);
        m_editor->setMarkerBackgroundColor(ColourOf(level), marker);
        m_editor->setMarkerForegroundColor(ColourOf(level), marker);
    }
    // Only its own margin draws the heat.
    for (int margin = 0; margin < m_editor->margins(); ++margin)
        m_editor->setMarginMarkerMask(margin, m_editor->marginMarkerMask(margin) & ~heatMask());
    m_editor->setMarginType(kHeatMargin, QsciScintilla::SymbolMargin);
    // Has to follow the loop, which takes the heat bits from the margins it visits, this one among
    // them.
    m_editor->setMarginMarkerMask(kHeatMargin, heatMask());
    m_editor->setMarginWidth(kHeatMargin, 0);
}

// Rounds samples * kLevels / hottest up: with a hottest of 100, 1 sample gives (5 + 99) / 100 = 1
// and 21 give (105 + 99) / 100 = 2.
int HeatMargin::LevelOf(int samples, int hottest)
{
    if (samples <= 0 || hottest <= 0)
        return 0;
    // Any sample at all shows; the hottest line alone is the darkest.
    return std::max(1, std::min(kLevels, (samples * kLevels + hottest - 1) / hottest));
}

// With 5 levels the integer half is 2: levels 1 and 2 lie at 1/2 and 1 on the way to yellow,
// levels 3 to 5 at 1/3, 2/3 and 1 on the way to red.
QColor HeatMargin::ColourOf(int level)
{
    if (level <= 0)
        return Palette::Cream;
    // From a pale tint of yellow to full red.
    if (level * 2 <= kLevels)
        return blend(Palette::Cream, Palette::Yellow, double(level) / (kLevels / 2));
    return blend(Palette::Yellow, Palette::Red, double(level - kLevels / 2) / (kLevels - kLevels / 2));
}

void HeatMargin::showHeat(const ProfileReport& report)
{
    clearHeat();
    m_hottest = report.hottestLineSamples();
    for (const LineShare& share : report.lines) {
        const int line = share.line - 1;
        // A report can name lines the text does not have now; they get no marker but still count
        // in m_hottest.
        if (line < 0 || line >= m_editor->lines())
            continue;
        m_lines[line] = share;
        // Needs at least one sample: level 0 would give a marker below the heat's own.
        m_editor->markerAdd(line, kFirstHeatMarker + LevelOf(share.samples, m_hottest) - 1);
    }
    if (!m_lines.empty())
        m_editor->setMarginWidth(kHeatMargin, kMarginWidth);
    int line = 0;
    int index = 0;
    m_editor->getCursorPosition(&line, &index);
    // The caret's present line is taken as told, so the first signal comes when it leaves that
    // line.
    m_caretLine = line;
}

void HeatMargin::caretMoved(int line)
{
    // The cursor signal also comes for moves within a line, which are not told again.
    if (m_lines.empty() || line == m_caretLine)
        return;
    m_caretLine = line;
    emit caretLineShare(hoverText(line));
}

void HeatMargin::clearHeat()
{
    if (m_lines.empty())
        return;
    for (int level = 1; level <= kLevels; ++level)
        m_editor->markerDeleteAll(kFirstHeatMarker + level - 1);
    m_lines.clear();
    m_hottest = 0;
    m_caretLine = -1;
    m_editor->setMarginWidth(kHeatMargin, 0);
}

int HeatMargin::levelAt(int line) const
{
    const auto it = m_lines.find(line);
    return it == m_lines.end() ? 0 : LevelOf(it->second.samples, m_hottest);
}

QString HeatMargin::hoverText(int line) const
{
    const auto it = m_lines.find(line);
    if (it == m_lines.end())
        return QStringLiteral("Line %1: no samples").arg(line + 1);
    return QStringLiteral("Line %1: %2 % of the time, %3 samples")
        .arg(line + 1)
        .arg(it->second.share, 0, 'f', 1)
        .arg(it->second.samples);
}

// Margins lie side by side in the order of their numbers, so the widths before this one give its
// left edge.
int HeatMargin::marginLeft() const
{
    int left = 0;
    for (int margin = 0; margin < kHeatMargin; ++margin)
        left += m_editor->marginWidth(margin);
    return left;
}

bool HeatMargin::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || m_lines.empty())
        return QObject::eventFilter(watched, event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int left = marginLeft();
    if (help->pos().x() < left || help->pos().x() >= left + m_editor->marginWidth(kHeatMargin))
        return QObject::eventFilter(watched, event);
    // Only y matters for the line: the message gives the position nearest to the point, so x just
    // has to lie beside the text.
    const long position = m_editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMPOINT,
                                                  static_cast<unsigned long>(left + kMarginWidth), static_cast<long>(help->pos().y()));
    const int line = static_cast<int>(m_editor->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position)));
    QToolTip::showText(help->globalPos(), hoverText(line), m_editor->viewport());
    // The event ends here, so the editor shows no tooltip of its own over this one.
    return true;
}
