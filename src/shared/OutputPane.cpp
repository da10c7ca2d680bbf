#include "shared/OutputPane.h"

#include "shared/CaretLineQuery.h"
#include "shared/EditorAccessibility.h"
#include "shared/Palette.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QToolTip>

#include <algorithm>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
constexpr long kLargeTranscriptBytes = 1 << 20;
// How long the pointer rests before a red line shows its traceback.
constexpr long kDwellMs = 500;
// Scintilla lays a line out whole to show any of it, which takes minutes
// for a line of megabytes; longer lines are shown cut.
constexpr qsizetype kMaxShownLineBytes = 64 * 1024;

// Past this many bytes the oldest lines give way, down to three quarters of
// it, so that a script printing without end cannot take the machine's
// memory, and so that trimming (which moves the whole text) is rare.
constexpr qsizetype kDefaultByteLimit = qsizetype(256) << 20;

// The pending lines keep their buffer from flush to flush up to this size:
// a buffer made anew costs the system fresh pages at every flush of a long
// print (about 30 a second), which a print that ends sooner never pays.
constexpr qsizetype kKeptPendingBytes = qsizetype(8) << 20;

// The length of a cut that does not split a UTF-8 character.
qsizetype cutLength(const char* text, qsizetype length)
{
    qsizetype cut = kMaxShownLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut < length ? cut : length;
}
} // namespace

OutputPane::OutputPane(QWidget* parent) : QsciScintilla(parent), m_byteLimit(kDefaultByteLimit)
{
    EditorAccessibility::watch(this);
    SendScintilla(SCI_SETCODEPAGE, SC_CP_UTF8);
    SendScintilla(SCI_SETUNDOCOLLECTION, 0L);
    // The accessible text reads the notices before a change; after one,
    // QScintilla counts the characters from the start of the text.
    SendScintilla(SCI_SETMODEVENTMASK, long(SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE));
    setReadOnly(true);
    // Wrapping would lay out every line of a long transcript; long lines
    // scroll sideways instead.
    setWrapMode(QsciScintilla::WrapNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The sideways scroll bar only once a line is wider than the pane.
    SendScintilla(SCI_SETSCROLLWIDTH, 1L);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1L);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMarginWidth(1, 0);
    setMarginWidth(0, 0);
    setCaretLineVisible(false);
    // One layout per line of a long transcript would be walked at every
    // append; those on screen are enough.
    SendScintilla(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
    createStyles();
    createTips();

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &OutputPane::flush);
    viewport()->installEventFilter(this);
}

void OutputPane::createStyles()
{
    QFont font(Faces::Korean);
    font.setPixelSize(Faces::PanePixels);
    const struct {
        int style;
        QColor colour;
    } styles[] = {
        {STYLE_DEFAULT, Palette::Black}, {Black, Palette::Black}, {Blue, Palette::Blue},
        {Red, Palette::Red},             {Green, Palette::Green},
    };
    for (const auto& s : styles) {
        SendScintilla(SCI_STYLESETFORE, s.style, s.colour);
        SendScintilla(SCI_STYLESETBACK, s.style, Palette::Cream);
        SendScintilla(SCI_STYLESETFONT, s.style, font.family().toUtf8().constData());
        SendScintilla(SCI_STYLESETSIZEFRACTIONAL, s.style, long(font.pixelSize() * 100 * 72 / 96));
        if (s.style == STYLE_DEFAULT)
            SendScintilla(SCI_STYLECLEARALL);
    }
    setPaper(Palette::Cream);
    // The coding face fills its line from top to bottom; one pixel keeps a
    // descender off the brackets of the next line.
    SendScintilla(SCI_SETEXTRADESCENT, 1L);
}

void OutputPane::createTips()
{
    SendScintilla(SCI_SETMOUSEDWELLTIME, kDwellMs);
    connect(this, &QsciScintillaBase::SCN_DWELLSTART, this, [this](int, int x, int y) {
        const long position = SendScintilla(SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(x), long(y));
        if (position < 0)
            return;
        const QString tip = tracebackTip(int(SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(position))));
        if (!tip.isEmpty())
            QToolTip::showText(viewport()->mapToGlobal(QPoint(x, y)), tip, viewport());
    });
    connect(this, &QsciScintillaBase::SCN_DWELLEND, this, [] { QToolTip::hideText(); });
}

long OutputPane::absoluteLine(int line) const
{
    // Once lines have given way, line 0 is the marker that counts them.
    return m_removedLines > 0 ? line - 1 + m_removedLines : line;
}

int OutputPane::lastMessageLine()
{
    flush();
    const long line = m_removedLines > 0 ? m_lastMessage - m_removedLines + 1 : m_lastMessage;
    return int(std::max(line, m_removedLines > 0 ? 1L : 0L));
}

void OutputPane::keepTraceback(ScriptTraceback traceback)
{
    m_tracebacks[m_lastMessage] = {int(m_appendedLines - m_lastMessage), std::move(traceback)};
    if (m_tracebacks.size() > kKeptTracebacks)
        m_tracebacks.erase(m_tracebacks.begin());
}

const ScriptTraceback* OutputPane::tracebackAt(int line)
{
    flush();
    if (line < 0 || line >= paneLineCount() || (m_removedLines > 0 && line == 0))
        return nullptr;
    const long at = absoluteLine(line);
    auto it = m_tracebacks.upper_bound(at);
    if (it == m_tracebacks.begin())
        return nullptr;
    --it;
    return at < it->first + it->second.lineCount ? &it->second.traceback : nullptr;
}

QString OutputPane::tracebackTip(int line)
{
    const ScriptTraceback* traceback = tracebackAt(line);
    if (!traceback)
        return {};
    // Plain text, its tabs and brackets kept as they are.
    return QStringLiteral("<p style='white-space:pre'>%1</p>")
        .arg(QString::fromUtf8(traceback->text()).replace(QLatin1Char('\t'), QStringLiteral("    ")).toHtmlEscaped());
}

int OutputPane::newestTracebackLine()
{
    if (m_tracebacks.empty())
        return -1;
    const long at = m_tracebacks.rbegin()->first;
    return int(m_removedLines > 0 ? at - m_removedLines + 1 : at);
}

void OutputPane::contextMenuEvent(QContextMenuEvent* event)
{
    int line = 0;
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QPoint at = viewport()->mapFromGlobal(event->globalPos());
        const long position = SendScintilla(SCI_POSITIONFROMPOINT, static_cast<unsigned long>(at.x()), long(at.y()));
        line = int(SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(position)));
    } else {
        int index = 0;
        getCursorPosition(&line, &index);
    }
    if (!tracebackAt(line)) {
        QsciScintilla::contextMenuEvent(event);
        return;
    }
    // The pane's own menu, and the red line's traceback below it.
    QMenu* menu = createStandardContextMenu();
    if (!menu)
        menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction* show = menu->addAction(QStringLiteral("Show Traceback"));
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    connect(show, &QAction::triggered, this, [this, line] { emit tracebackRequested(line); });
    menu->popup(event->globalPos());
}

void OutputPane::appendLine(QByteArrayView text, LineStyle style)
{
    // The line break in front of a line takes that line's style, so that an
    // empty line still has a colour.
    const qsizetype lineBreak = m_hasLines ? 1 : 0;
    if (!m_hasLines)
        m_firstLineStyle = style;
    m_hasLines = true;
    const qsizetype length = text.size();
    m_lastMessage = m_appendedLines;
    if (length <= kMaxShownLineBytes) {
        // One copy, the break in front included: print sends lines by the
        // hundred thousand.
        const qsizetype at = m_pending.size();
        m_pending.resize(at + lineBreak + length);
        char* out = m_pending.data() + at;
        if (lineBreak)
            *out++ = '\n';
        if (length > 0)
            std::memcpy(out, text.data(), size_t(length));
        addRun(lineBreak + length, style);
        m_appendedLines += 1 + text.count('\n');
    } else {
        if (lineBreak)
            m_pending.append('\n');
        const qsizetype shown = cutLength(text.data(), length);
        m_appendedLines += 1 + text.first(shown).count('\n');
        const QByteArray note = " ... (" + QByteArray::number(length - shown) + " more bytes not shown)";
        m_pending.append(text.first(shown)).append(note);
        addRun(lineBreak + shown + note.size(), style);
    }
    // A script prints without a pause for painting: its lines reach the
    // widget, and give way there, before they pass the limit.
    if (m_shownBytes + m_pending.size() > m_byteLimit)
        flush();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void OutputPane::addRun(qsizetype length, LineStyle style)
{
    if (!m_pendingRuns.isEmpty() && m_pendingRuns.last().style == style)
        m_pendingRuns.last().length += length;
    else
        m_pendingRuns.append({length, style});
}

void OutputPane::setByteLimit(qsizetype bytes) { m_byteLimit = bytes; }

void OutputPane::dropOldestLines()
{
    const long lineCount = SendScintilla(SCI_GETLINECOUNT);
    const long firstLine = m_removedLines > 0 ? 1 : 0; // after the marker
    const long cut = SendScintilla(SCI_POSITIONFROMLINE, firstLine) + long(m_shownBytes - m_byteLimit * 3 / 4);
    // Whole lines, the newest always kept.
    const long lastGone = std::clamp(SendScintilla(SCI_LINEFROMPOSITION, cut), firstLine, lineCount - 2);
    if (lastGone < firstLine)
        return;
    m_removedLines += lastGone - firstLine + 1;
    // The tracebacks of the lines that went go with them.
    while (!m_tracebacks.empty() && m_tracebacks.begin()->first + m_tracebacks.begin()->second.lineCount <= m_removedLines)
        m_tracebacks.erase(m_tracebacks.begin());
    // Up to the line break in front of the first line kept, which has its
    // style; the marker goes in front of it.
    const long end = SendScintilla(SCI_POSITIONFROMLINE, lastGone + 1) - 1;
    const QByteArray marker = "(" + QByteArray::number(m_removedLines) + " earlier lines removed)";
    setReadOnly(false);
    SendScintilla(SCI_DELETERANGE, 0UL, end);
    SendScintilla(SCI_INSERTTEXT, 0UL, marker.constData());
    setReadOnly(true);
    SendScintilla(SCI_STARTSTYLING, 0L);
    SendScintilla(SCI_SETSTYLING, marker.size(), long(Black));
    m_firstLineStyle = Black;
    m_shownBytes = SendScintilla(SCI_GETLENGTH);
}

void OutputPane::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    // Like a terminal, the pane follows the newest line only while its view
    // is at the end, so that the user can read and select above.
    const bool following = viewAtEnd();
    const long start = SendScintilla(SCI_GETLENGTH);
    setReadOnly(false);
    SendScintilla(SCI_APPENDTEXT, m_pending.size(), m_pending.constData());
    setReadOnly(true);
    // The text came in blue; the other runs are styled over it.
    long at = start;
    for (const StyleRun& run : std::as_const(m_pendingRuns)) {
        if (run.style != Blue) {
            SendScintilla(SCI_STARTSTYLING, at);
            SendScintilla(SCI_SETSTYLING, run.length, long(run.style));
        }
        at += long(run.length);
    }
    // All of it is styled: a paint asks for no styling.
    SendScintilla(SCI_STARTSTYLING, at);
    m_shownBytes += m_pending.size();
    if (m_pending.capacity() > kKeptPendingBytes)
        m_pending = QByteArray();
    else
        m_pending.resize(0);
    m_pendingRuns.clear();
    if (m_shownBytes > m_byteLimit)
        dropOldestLines();
    if (!following)
        return;
    const long lastLine = SendScintilla(SCI_GETLINECOUNT) - 1;
    if (SendScintilla(SCI_GETSELECTIONEMPTY)) {
        // The newest line in view, from its start, so that a long line does
        // not scroll the pane sideways.
        SendScintilla(SCI_GOTOPOS, SendScintilla(SCI_POSITIONFROMLINE, lastLine));
    } else {
        // The user's selection stays; only the view moves.
        const long linesShown = SendScintilla(SCI_LINESONSCREEN);
        SendScintilla(SCI_SETFIRSTVISIBLELINE, std::max(0L, lastLine + 1 - linesShown));
    }
}

bool OutputPane::viewAtEnd()
{
    // Lines are never wrapped, so a displayed line is a line of the text.
    return SendScintilla(SCI_GETFIRSTVISIBLELINE) + SendScintilla(SCI_LINESONSCREEN) >= SendScintilla(SCI_GETLINECOUNT);
}

void OutputPane::clearPane()
{
    const bool large = SendScintilla(SCI_GETLENGTH) > kLargeTranscriptBytes;
    m_flushTimer.stop();
    m_pending.clear();
    m_pendingRuns.clear();
    m_hasLines = false;
    m_shownBytes = 0;
    m_removedLines = 0;
    m_appendedLines = 0;
    m_lastMessage = 0;
    m_tracebacks.clear();
    setReadOnly(false);
    SendScintilla(SCI_CLEARALL);
    setReadOnly(true);
#ifdef __GLIBC__
    // A long transcript leaves the allocator holding freed pages; give
    // them back, so that Reset returns the memory to the system.
    if (large)
        malloc_trim(0);
#else
    Q_UNUSED(large);
#endif
}

QByteArray OutputPane::bytes()
{
    flush();
    const long length = SendScintilla(SCI_GETLENGTH);
    QByteArray text(length, Qt::Uninitialized);
    SendScintilla(SCI_GETTEXT, length + 1, text.data());
    return text;
}

int OutputPane::paneLineCount()
{
    flush();
    return m_hasLines ? static_cast<int>(SendScintilla(SCI_GETLINECOUNT)) : 0;
}

QByteArray OutputPane::lineBytes(int line)
{
    flush();
    const long start = SendScintilla(SCI_POSITIONFROMLINE, line);
    const long end = SendScintilla(SCI_GETLINEENDPOSITION, line);
    if (start < 0 || end < start)
        return {};
    QByteArray text(end - start + 1, Qt::Uninitialized); // and its NUL
    SendScintilla(SCI_GETTEXTRANGE, start, end, text.data());
    text.chop(1);
    return text;
}

OutputPane::LineStyle OutputPane::lineStyle(int line)
{
    flush();
    if (line == 0)
        return m_firstLineStyle;
    const long start = SendScintilla(SCI_POSITIONFROMLINE, line);
    return static_cast<LineStyle>(SendScintilla(SCI_GETSTYLEAT, start - 1));
}

bool OutputPane::eventFilter(QObject* watched, QEvent* event)
{
    // Painting shows every line appended so far.
    if (watched == viewport() && event->type() == QEvent::Paint)
        flush();
    return QsciScintilla::eventFilter(watched, event);
}

QVariant OutputPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (const std::optional<QVariant> answer = caretLineQuery(const_cast<OutputPane*>(this), query))
        return *answer;
    return QsciScintilla::inputMethodQuery(query);
}
