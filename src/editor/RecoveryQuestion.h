#pragma once
// The start-up question about each left-over text: which file, when it was
// last edited, and its first lines, so that the user knows what Yes brings
// back.

#include "editor/RecoveryRecord.h"

#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

// The question's main text and the lines shown below it.
QString RecoveryQuestionText(const RecoveredText& text, const QDateTime& lastEdit);
QString RecoveryPreview(const QByteArray& text);

// Asks about each left-over text in turn, newest first. Yes hands it to
// restore and ends the offer (the editor holds one text; the rest wait for
// the next start); No deletes it.
void OfferLeftoverTexts(QWidget* parent, const std::function<void(const RecoveredText&)>& restore);
