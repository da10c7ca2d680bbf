/*
 * Asks, for each record that LeftoverFinder can lock and read, whether its text should come back.
 * The offer joins name, time and preview into one plain text and shows it in a modal box. Yes
 * hands the text to the callback and ends the loop, No deletes the record and moves on, and any
 * other answer leaves the record where it is.
 */
#include "editor/RecoveryQuestion.h"

#include "editor/RecoveryLeftovers.h"
#include "shared/AnswerRequired.h"

#include <QFile>
#include <QMessageBox>

namespace {
const char kTitle[] = "Orvane";
const char kQuestion[] = "Unsaved text from an earlier run was found. Restore it?";
// A screenful of a box: enough to tell one text from another.
constexpr int kPreviewLines = 5;
constexpr int kPreviewColumns = 80;
} // namespace

QString RecoveryQuestionText(const RecoveredText& text, const QDateTime& lastEdit)
{
    const QString shown = text.fileName.isEmpty() ? QStringLiteral("untitled") : QFile::decodeName(text.fileName);
    return QString::fromUtf8(kQuestion) + QStringLiteral("\n\n") + shown + QStringLiteral("\nLast edited ")
        + lastEdit.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString RecoveryPreview(const QByteArray& text)
{
    QStringList lines;
    qsizetype at = 0;
    // A line end at the very end adds no empty line: "a\n" has size 2, and at is 2 after the first
    // line.
    while (lines.size() < kPreviewLines && at < text.size()) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        // Shown only: bytes that are not UTF-8 show as replacement marks.
        QString line = QString::fromUtf8(text.mid(at, std::min<qsizetype>(end - at, kPreviewColumns * 4)));
        // The carriage return of a CRLF ending is a control character too, so it must go before
        // the loop below would turn it into a replacement mark.
        line.remove(QLatin1Char('\r'));
        for (QChar& ch : line) {
            if (ch.category() == QChar::Other_Control && ch != QLatin1Char('\t'))
                ch = QChar(0xFFFD);
        }
        // A line of 81 units keeps 79 and gets the ellipsis, 80 in all; one of exactly 80 stays
        // whole.
        if (line.size() > kPreviewColumns)
            line = line.left(kPreviewColumns - 1) + QChar(0x2026);
        lines << line;
        // Without a line end this becomes size + 1, which ends the loop and keeps the test for
        // more text below false.
        at = end + 1;
    }
    if (lines.size() == kPreviewLines && at < text.size())
        lines << QString(QChar(0x2026));
    return lines.join(QLatin1Char('\n'));
}

void OfferLeftoverTexts(QWidget* parent, const std::function<void(const RecoveredText&)>& restore)
{
    const LeftoverFinder finder;
    for (const QByteArray& base : finder.bases()) {
        // One at a time: a thousand records hold no more than one descriptor.
        std::optional<LeftoverText> leftover = finder.take(base);
        if (!leftover)
            continue;
        QString question = RecoveryQuestionText(leftover->text(), leftover->lastEdit());
        const QString preview = RecoveryPreview(leftover->text().text);
        if (!preview.isEmpty())
            question += QStringLiteral("\n\n") + preview;
        QMessageBox box(QMessageBox::Question, QString::fromUtf8(kTitle), question, QMessageBox::Yes | QMessageBox::No,
                        parent);
        // Names and lines are the user's bytes, never markup.
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Yes);
        AnswerRequired answerRequired;
        box.installEventFilter(&answerRequired);
        const int answer = box.exec();
        if (answer == QMessageBox::Yes) {
            // The record is deleted only after its text has been handed over.
            restore(leftover->text());
            leftover->remove();
            return;
        }
        if (answer == QMessageBox::No)
            leftover->remove();
    }
}
