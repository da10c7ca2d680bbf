/*
 * Turns a condition's text into a flat list of nodes and decides it against a paused Lua stack.
 * The constructor runs the parser, which appends operands before the node that uses them, so
 * evaluation starts at the last node and works down by index. During a walk, numbers and booleans
 * travel as plain values, while strings, tables and the rest stay on the Lua stack and are known
 * by index. A false from the walk means undecided, not untrue; it climbs to evaluate, which
 * answers -1 and drops what was pushed. When the interpreter's records are readable, a comparison
 * with a number is also stored apart, so that decideCompared can skip the walk.
 */
#include "debugger/QuickCondition.h"

#include "debugger/FrameRecord.h"

#include <lua.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kKeywords[] = {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in",
                                 "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};

} // namespace

bool IsLuaKeyword(const QByteArray& word)
{
    for (const char* keyword : kKeywords) {
        if (word == keyword)
            return true;
    }
    return false;
}

// A value met while evaluating: a constant, or one on the stack.
struct QuickCondition::Value {
    int type = LUA_TNIL;
    // The number itself, or 1 and 0 for true and false. It stays 0 for nil, which lets compare
    // treat nil and booleans alike.
    double number = 0;
    int index = 0; // on the stack, for strings, tables and the rest
    // Lua's truth, not C's: the number 0 and an empty string count as true, so the number is
    // looked at for booleans alone.
    bool truthy() const { return type != LUA_TNIL && !(type == LUA_TBOOLEAN && number == 0); }
};

// Recursive descent over the shapes above; any other token fails it.
class QuickCondition::Parser {
public:
    // Text and names are held by reference and must outlive the parser; nodes is filled in place,
    // and may hold leftovers after a failed parse.
    Parser(const QByteArray& text, const std::vector<QByteArray>& names, std::vector<Node>& nodes)
        : m_text(text), m_names(names), m_nodes(nodes)
    {
    }

    bool parse()
    {
        // Every rule expects its first token already in m_token and leaves there the first token
        // it did not take, so one must be read before the first rule runs.
        next();
        // The End test refuses text left over after a good start: in 1 < 2 < 3 the second < is
        // taken by no rule, so the condition is not quick.
        return orExpression() >= 0 && m_token == Token::End;
    }

private:
    // No rule accepts Bad, so one such token is enough to make the whole parse fail.
    enum class Token { End, Name, Number, String, Dot, Open, Close, Compare, Bad };

    // Gives an index rather than a pointer, since a later push_back may move the nodes.
    int add(Node node)
    {
        m_nodes.push_back(std::move(node));
        return int(m_nodes.size()) - 1;
    }

    bool isWord(const char* word) const { return m_token == Token::Name && m_word == word; }

    // Groups from the left and binds loosest. For a or b and c the nodes are a 0, b 1, c 2, the
    // and 3 over 1 and 2, and the or 4 over 0 and 3: the root comes last. A failed operand makes
    // left -1, which ends the loop.
    int orExpression()
    {
        int left = andExpression();
        while (left >= 0 && isWord("or")) {
            next();
            const int right = andExpression();
            left = right < 0 ? -1 : add({Kind::Or, 0, {}, -1, left, right});
        }
        return left;
    }

    int andExpression()
    {
        int left = comparison();
        while (left >= 0 && isWord("and")) {
            next();
            const int right = comparison();
            left = right < 0 ? -1 : add({Kind::And, 0, {}, -1, left, right});
        }
        return left;
    }

    // a > b is b < a, as Lua has it.
    int comparison()
    {
        const int left = unary();
        if (left < 0 || m_token != Token::Compare)
            return left;
        // Copied because next() clears m_word, and the operator is needed after the right side has
        // been parsed.
        const QByteArray op = m_word;
        next();
        const int right = unary();
        if (right < 0)
            return -1;
        if (op == "==")
            return add({Kind::Equal, 0, {}, -1, left, right});
        if (op == "~=")
            return add({Kind::NotEqual, 0, {}, -1, left, right});
        if (op == "<")
            return add({Kind::Less, 0, {}, -1, left, right});
        if (op == "<=")
            return add({Kind::LessEqual, 0, {}, -1, left, right});
        if (op == ">")
            return add({Kind::Less, 0, {}, -1, right, left});
        return add({Kind::LessEqual, 0, {}, -1, right, left});
    }

    int unary()
    {
        // Sits below comparison, so not a == b is read as (not a) == b, as Lua reads it; calling
        // itself allows not not a.
        if (!isWord("not"))
            return primary();
        next();
        const int operand = unary();
        return operand < 0 ? -1 : add({Kind::Not, 0, {}, -1, operand, -1});
    }

    int primary()
    {
        int node = -1;
        switch (m_token) {
        case Token::Number:
            node = add({Kind::Number, m_number, {}, -1, -1, -1});
            break;
        case Token::String:
            node = add({Kind::String, 0, m_word, -1, -1, -1});
            break;
        case Token::Open: {
            next();
            node = orExpression();
            // Parentheses add no node; they only decide which node becomes the operand. The
            // closing one is still the current token here and is passed by the next() after the
            // switch.
            if (node < 0 || m_token != Token::Close)
                return -1;
            break;
        }
        case Token::Name:
            node = nameNode();
            break;
        default:
            return -1;
        }
        if (node < 0)
            return -1;
        next();
        while (m_token == Token::Dot) {
            next();
            // Lua's grammar takes no reserved word after a dot, so t.end must not become a field
            // here.
            if (m_token != Token::Name || isKeyword())
                return -1;
            node = add({Kind::Field, 0, m_word, -1, node, -1});
            next();
        }
        return node;
    }

    static Node constant(Kind kind)
    {
        Node node;
        node.kind = kind;
        return node;
    }

    int nameNode()
    {
        if (isWord("true"))
            return add(constant(Kind::True));
        if (isWord("false"))
            return add(constant(Kind::False));
        if (isWord("nil"))
            return add(constant(Kind::Nil));
        if (isKeyword())
            return -1;
        // A name that is not in the list fails the parse. The position found is kept, and later
        // picks the matching entry of valueAt.
        for (std::size_t k = 0; k < m_names.size(); ++k) {
            if (m_names[k] == m_word)
                return add({Kind::Name, 0, m_word, int(k), -1, -1});
        }
        return -1;
    }

    bool isKeyword() const { return IsLuaKeyword(m_word); }

    void next()
    {
        // The character tests take an unsigned char because a negative char, as UTF-8 text can
        // give, is outside what the C functions accept.
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
        m_word.clear();
        if (m_at >= m_text.size()) {
            m_token = Token::End;
            return;
        }
        const char c = m_text[m_at];
        const qsizetype start = m_at;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_'))
                ++m_at;
            m_word = m_text.mid(start, m_at - start);
            m_token = Token::Name;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            number(start);
        } else if (c == '"' || c == '\'') {
            const qsizetype end = m_text.indexOf(c, start + 1);
            const QByteArray body = end < 0 ? QByteArray() : m_text.mid(start + 1, end - start - 1);
            // Escapes and lines are the compiled chunk's.
            const bool plain = end >= 0 && !body.contains('\\') && !body.contains('\n');
            m_token = plain ? Token::String : Token::Bad;
            m_word = body;
            m_at = end + 1;
        } else if (c == '.' && !(m_at + 1 < m_text.size() && (m_text[m_at + 1] == '.' || std::isdigit(static_cast<unsigned char>(m_text[m_at + 1]))))) {
            // A dot before another dot or a digit does not get here: a..b and .5 end as Bad and
            // leave the condition to the chunk.
            ++m_at;
            m_token = Token::Dot;
        } else if (c == '(' || c == ')') {
            ++m_at;
            m_token = c == '(' ? Token::Open : Token::Close;
        } else if (c == '=' || c == '~' || c == '<' || c == '>') {
            const bool twice = m_at + 1 < m_text.size() && m_text[m_at + 1] == '=';
            m_word = m_text.mid(start, twice ? 2 : 1);
            m_at += twice ? 2 : 1;
            // A lone = or ~ is no comparison. Arithmetic signs end as Bad further down, so even x
            // == -1 is not quick.
            m_token = m_word == "=" || m_word == "~" ? Token::Bad : Token::Compare;
        } else {
            m_token = Token::Bad;
        }
    }

    // Decimal numbers only; the rest (hexadecimal) are the chunk's.
    void number(qsizetype start)
    {
        // Letters are swallowed along with the digits so that 3x is one malformed number, not 3
        // followed by a name. A sign belongs to the number just after an e: 1e-3 is taken whole,
        // 3-1 stops after the 3.
        while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '.'
                                        || ((m_text[m_at] == '+' || m_text[m_at] == '-') && (m_text[m_at - 1] == 'e' || m_text[m_at - 1] == 'E'))))
            ++m_at;
        const QByteArray digits = m_text.mid(start, m_at - start);
        char* end = nullptr;
        m_number = std::strtod(digits.constData(), &end);
        // strtod must have used up the whole run, which refuses 1.2.3. The x test is separate
        // because strtod itself understands hexadecimal.
        const bool whole = end == digits.constData() + digits.size() && !digits.contains('x') && !digits.contains('X');
        m_token = whole ? Token::Number : Token::Bad;
    }

    const QByteArray& m_text;
    const std::vector<QByteArray>& m_names;
    std::vector<Node>& m_nodes;
    qsizetype m_at = 0;
    Token m_token = Token::End;
    QByteArray m_word;
    double m_number = 0;
};

QuickCondition::QuickCondition(const QByteArray& text, const std::vector<QByteArray>& names)
{
    // quick() asks no more than whether nodes exist, so those added before a failure have to go.
    if (!Parser(text, names, m_nodes).parse())
        m_nodes.clear();
    // Asked after quick(), so that a condition that will not be evaluated here does not set off
    // the layout check.
    m_direct = quick() && FrameRecordsReadable();
    // decideCompared reads the records without asking again, so without them m_compared must keep
    // its name of -1.
    if (m_direct)
        findCompared();
}

// Both 5 < t.hp and t.hp > 5 arrive as Less with the number on the left, and are stored as t's
// index, field hp, number 5 and numberFirst true. A field of a field, or two numbers, leaves
// m_compared as it was.
void QuickCondition::findCompared()
{
    const Node& root = m_nodes.back();
    if (root.kind != Kind::Equal && root.kind != Kind::NotEqual && root.kind != Kind::Less
        && root.kind != Kind::LessEqual)
        return;
    const Node& left = m_nodes[std::size_t(root.left)];
    const Node& right = m_nodes[std::size_t(root.right)];
    const bool numberFirst = left.kind == Kind::Number;
    const Node& number = numberFirst ? left : right;
    const Node* named = numberFirst ? &right : &left;
    if (number.kind != Kind::Number)
        return;
    QByteArray field;
    if (named->kind == Kind::Field) {
        field = named->text;
        named = &m_nodes[std::size_t(named->left)];
    }
    if (named->kind != Kind::Name || named->name < 0)
        return;
    m_compared = {named->name, field, root.kind, number.number, numberFirst};
}

// Call it when comparedName() is not negative, with at a positive index and one stack slot free
// for a field. With 5 < t.hp and hp at 7, a is 5 and b is 7, so it gives 1. A value that is no
// number gives -1, even for an == that evaluate would answer with 0.
int QuickCondition::decideCompared(lua_State* L, int at) const
{
    RecordedValue value = StackValueAt(L, at);
    if (!m_compared.field.isEmpty()) {
        // Read raw, as evaluate does; nil may be a metatable's to say.
        if (value.type != LUA_TTABLE)
            return -1;
        lua_pushlstring(L, m_compared.field.constData(), std::size_t(m_compared.field.size()));
        // Replaces the key with the field's value, so a single pop restores the stack.
        lua_rawget(L, at);
        value = StackValueAt(L, lua_gettop(L));
        lua_pop(L, 1);
    }
    if (value.type != LUA_TNUMBER)
        return -1;
    const double a = m_compared.numberFirst ? m_compared.number : value.number;
    const double b = m_compared.numberFirst ? value.number : m_compared.number;
    switch (m_compared.kind) {
    case Kind::Equal: return a == b;
    case Kind::NotEqual: return a != b;
    case Kind::Less: return a < b;
    default: return a <= b;
    }
}

// Needs a quick condition, and top must be the true stack top, because the indexes of pushed
// values are counted up from it. For s == "x" with s at 1 and top at 3, the string lands at 4, is
// compared with 1, and the stack is cut back to 3.
int QuickCondition::evaluate(lua_State* L, const int* valueAt, int top, int room) const
{
    // Two values a node at most.
    const int needed = 2 * int(m_nodes.size());
    // A field's node is the costliest: it pushes the value and, when that is nil, perhaps a
    // metatable. The stack is grown only when the caller's room is too small.
    if (needed > room && !lua_checkstack(L, needed))
        return -1;
    Value result;
    int pushed = top;
    const bool sure = value(L, valueAt, int(m_nodes.size()) - 1, &result, pushed);
    // Also needed when undecided, since value() gives up without popping anything.
    if (pushed != top)
        lua_settop(L, top);
    return sure ? int(result.truthy()) : -1;
}

// A value's type and its number or truth: from the interpreter's record
// where it can be, since the hook decides at every pass.
inline void QuickCondition::read(lua_State* L, int at, Value* out) const
{
    out->index = at;
    if (m_direct) {
        const RecordedValue value = StackValueAt(L, at);
        out->type = value.type;
        out->number = value.number;
        return;
    }
    out->type = lua_type(L, at);
    out->number = 0;
    if (out->type == LUA_TNUMBER)
        out->number = lua_tonumber(L, at);
    else if (out->type == LUA_TBOOLEAN)
        out->number = double(lua_toboolean(L, at));
}

// The leaves of most conditions, a number or a frame variable, are read
// here without another call of value(): the hook decides at every pass.
inline bool QuickCondition::operand(lua_State* L, const int* valueAt, int index, Value* out, int& top) const
{
    const Node& node = m_nodes[std::size_t(index)];
    if (node.kind == Kind::Number) {
        *out = {LUA_TNUMBER, node.number};
        return true;
    }
    // An entry of 0 stands for a global, which has no stack slot yet and is fetched by value().
    if (node.kind == Kind::Name && valueAt[node.name]) {
        read(L, valueAt[node.name], out);
        return true;
    }
    return value(L, valueAt, index, out, top);
}

// False when the value is not for this evaluation to say.
bool QuickCondition::value(lua_State* L, const int* valueAt, int index, Value* out, int& top) const
{
    const Node& node = m_nodes[std::size_t(index)];
    switch (node.kind) {
    case Kind::Nil: *out = {}; return true;
    case Kind::True: *out = {LUA_TBOOLEAN, 1}; return true;
    case Kind::False: *out = {LUA_TBOOLEAN, 0}; return true;
    case Kind::Number: *out = {LUA_TNUMBER, node.number}; return true;
    case Kind::String:
        lua_pushlstring(L, node.text.constData(), std::size_t(node.text.size()));
        *out = {LUA_TSTRING, 0, ++top};
        return true;
    case Kind::Name:
    case Kind::Field: {
        int at = 0;
        if (node.kind == Kind::Name && valueAt[node.name]) {
            at = valueAt[node.name];
        } else {
            // A global, or a field: read raw, which is what Lua reads unless
            // it finds nil and a metatable could say otherwise.
            int table = LUA_GLOBALSINDEX;
            if (node.kind == Kind::Field) {
                Value holder;
                // Indexing anything but a table, such as a string or nil, means a metatable or an
                // error, and both are the chunk's to settle.
                if (!operand(L, valueAt, node.left, &holder, top) || holder.type != LUA_TTABLE)
                    return false;
                table = holder.index;
            }
            lua_pushlstring(L, node.text.constData(), std::size_t(node.text.size()));
            lua_rawget(L, table);
            // rawget put the value where the key was, so the two calls together raised the top by
            // one.
            read(L, ++top, out);
            // Having a metatable is enough to give up; whether it has an __index is not looked at.
            // The metatable then stays pushed, and top counts it.
            if (out->type == LUA_TNIL && lua_getmetatable(L, table)) {
                ++top;
                return false;
            }
            return true;
        }
        read(L, at, out);
        return true;
    }
    case Kind::Not: {
        Value operand;
        if (!value(L, valueAt, node.left, &operand, top))
            return false;
        *out = {LUA_TBOOLEAN, operand.truthy() ? 0.0 : 1.0};
        return true;
    }
    case Kind::And:
    case Kind::Or: {
        if (!value(L, valueAt, node.left, out, top))
            return false;
        // The left side settles it when it is true for or, false for and, and out already holds
        // it. So with a local t that is nil, t and t.x == 1 gives 0 without reading t.x, which
        // would have been undecided.
        if (out->truthy() == (node.kind == Kind::Or))
            return true;
        return value(L, valueAt, node.right, out, top);
    }
    default: {
        Value a, b;
        bool holds = false;
        if (!operand(L, valueAt, node.left, &a, top) || !operand(L, valueAt, node.right, &b, top)
            || !compare(L, node, a, b, &holds))
            return false;
        *out = {LUA_TBOOLEAN, holds ? 1.0 : 0.0};
        return true;
    }
    }
}

bool QuickCondition::compare(lua_State* L, const Node& node, const Value& a, const Value& b, bool* out) const
{
    // Doubles compare as Lua's numbers do, so NaN is unequal to itself here too.
    if (a.type == LUA_TNUMBER && b.type == LUA_TNUMBER) {
        switch (node.kind) {
        case Kind::Equal: *out = a.number == b.number; return true;
        case Kind::NotEqual: *out = a.number != b.number; return true;
        case Kind::Less: *out = a.number < b.number; return true;
        default: *out = a.number <= b.number; return true;
        }
    }
    // Order of anything else is a string's collation, a metamethod or an
    // error: the chunk's.
    if (node.kind == Kind::Less || node.kind == Kind::LessEqual)
        return false;
    bool equal = false;
    // Values of different types are unequal in Lua without asking __eq, so 1 == "1" is decided as
    // false.
    if (a.type != b.type) {
        equal = false;
    } else if (a.type == LUA_TNIL || a.type == LUA_TBOOLEAN) {
        equal = a.number == b.number;
    } else if (lua_rawequal(L, a.index, b.index)) {
        // Both values are on the stack by now: constant strings were pushed by value(), so neither
        // index is 0. Identical tables or userdata are equal without __eq.
        equal = true;
    } else if (a.type == LUA_TTABLE || a.type == LUA_TUSERDATA) {
        return false; // __eq may say otherwise
    }
    *out = node.kind == Kind::Equal ? equal : !equal;
    return true;
}
