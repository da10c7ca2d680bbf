#pragma once
// A question with Yes and No only must be answered: Escape and the close box
// would otherwise count as No, and No throws text away.

#include <QObject>

class AnswerRequired : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
