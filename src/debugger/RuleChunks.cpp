#include "debugger/RuleChunks.h"

#include "debugger/QuickCondition.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The level of a long bracket opening at at ("[[", "[==["), or -1.
int longBracketAt(const QByteArray& text, qsizetype at)
{
    if (text[at] != '[')
        return -1;
    qsizetype i = at + 1;
    while (i < text.size() && text[i] == '=')
        ++i;
    return i < text.size() && text[i] == '[' ? int(i - at - 1) : -1;
}

qsizetype skipLongBracket(const QByteArray& text, qsizetype at, int level)
{
    const QByteArray close = ']' + QByteArray(level, '=') + ']';
    const qsizetype end = text.indexOf(close, at + level + 2);
    return end < 0 ? text.size() : end + close.size();
}

qsizetype skipQuoted(const QByteArray& text, qsizetype at)
{
    const char quote = text[at];
    qsizetype i = at + 1;
    while (i < text.size() && text[i] != quote)
        i += text[i] == '\\' ? 2 : 1;
    return i + 1;
}

// A log message cut at its {expressions}: texts are what lies around them,
// one more than there are expressions. A brace that is not closed is text.
void splitLog(const QByteArray& message, std::vector<QByteArray>& texts, std::vector<QByteArray>& expressions)
{
    texts.clear();
    expressions.clear();
    QByteArray text;
    qsizetype at = 0;
    while (at < message.size()) {
        const qsizetype open = message.indexOf('{', at);
        const qsizetype close = open < 0 ? -1 : message.indexOf('}', open);
        if (close < 0) {
            text += message.mid(at);
            break;
        }
        texts.push_back(text + message.mid(at, open - at));
        text.clear();
        expressions.push_back(message.mid(open + 1, close - open - 1));
        at = close + 1;
    }
    texts.push_back(text);
}

// What the log's chunk returns: each expression's value as print shows it,
// by the global tostring even where one of them names a tostring of the
// frame's, which is then passed under that name (see logPrelude).
QByteArray logBody(const std::vector<QByteArray>& expressions, const QByteArray& tostring)
{
    QByteArray body;
    for (const QByteArray& expression : expressions)
        body += (body.isEmpty() ? "" : ", ") + tostring + "(" + expression + ")";
    return body;
}

// The global tostring under a name none of the expressions' names is,
// when one of them names tostring; else nothing is needed.
QByteArray logTostring(const std::vector<QByteArray>& names)
{
    const auto named = [&names](const QByteArray& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!named("tostring"))
        return "tostring";
    QByteArray fresh = "tostring_";
    while (named(fresh))
        fresh += '_';
    return fresh;
}

QByteArray logPrelude(const QByteArray& tostring)
{
    if (tostring == "tostring")
        return {};
    return "local " + tostring + " = function(...) return tostring(...) end ";
}

// The names the expressions may read as variables, each once.
std::vector<QByteArray> namesInAll(const std::vector<QByteArray>& expressions)
{
    std::vector<QByteArray> names;
    for (const QByteArray& expression : expressions) {
        for (QByteArray& name : NamesInExpression(expression)) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        }
    }
    return names;
}

} // namespace

std::vector<QByteArray> NamesInExpression(const QByteArray& text)
{
    std::vector<QByteArray> names;
    char before = 0; // the last character that is not a space
    char beforeThat = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        if (c == '-' && next < text.size() && text[next] == '-') {
            const int level = next + 1 < text.size() ? longBracketAt(text, next + 1) : -1;
            next = level >= 0 ? skipLongBracket(text, next + 1, level) : text.indexOf('\n', i);
            if (next < 0)
                break;
            i = next; // a comment is not a token
            continue;
        }
        if (c == '"' || c == '\'') {
            next = skipQuoted(text, i);
        } else if (const int level = longBracketAt(text, i); level >= 0) {
            next = skipLongBracket(text, i, level);
        } else if (isNameStart(c) || std::isdigit(static_cast<unsigned char>(c))) {
            while (next < text.size() && isNameChar(text[next]))
                ++next;
            const QByteArray word = text.mid(i, next - i);
            const bool field = (before == '.' && beforeThat != '.') || before == ':';
            if (isNameStart(c) && !field && !IsLuaKeyword(word) && std::find(names.begin(), names.end(), word) == names.end())
                names.push_back(word);
        }
        next = std::min(next, text.size());
        beforeThat = before;
        before = text[next - 1];
        i = next;
    }
    return names;
}

LogMessageText SplitLogMessage(const QByteArray& message)
{
    LogMessageText log;
    splitLog(message, log.texts, log.expressions);
    log.names = namesInAll(log.expressions);
    const QByteArray tostring = logTostring(log.names);
    log.prelude = logPrelude(tostring);
    log.body = logBody(log.expressions, tostring);
    return log;
}

QByteArray RuleChunk(const QByteArray& prelude, const QByteArray& body, const std::vector<QByteArray>& names,
                     unsigned mask)
{
    QByteArray parameters;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (mask & (1u << k))
            parameters += names[k] + ", ";
    }
    return prelude + "return function(" + parameters + "...) return " + body + " end";
}
