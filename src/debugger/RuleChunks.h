#pragma once
// The Lua text of a breakpoint's rules: the names an expression may read as
// variables, a log message cut at its {expressions}, and the chunk a rule's
// code is compiled into, a function of those of its names that are the
// frame's.

#include <QByteArray>

#include <vector>

// The names an expression may read as variables: every name that is not a
// keyword, a field after "." or a method after ":"; strings and comments
// hold none. More than it means is harmless, since only the frame's
// variables among them are passed.
std::vector<QByteArray> NamesInExpression(const QByteArray& text);

// A log message as its chunk runs it.
struct LogMessageText {
    std::vector<QByteArray> texts;       // around the expressions, one more than them
    std::vector<QByteArray> expressions;
    std::vector<QByteArray> names;       // that the expressions may read, each once
    QByteArray prelude;                  // run once, when the chunk is made
    QByteArray body;                     // each expression's value as print shows it
};

LogMessageText SplitLogMessage(const QByteArray& message);

// After prelude, a function of the names in mask, and of none beyond them as
// a chunk has none, returning what body says.
QByteArray RuleChunk(const QByteArray& prelude, const QByteArray& body, const std::vector<QByteArray>& names,
                     unsigned mask);
