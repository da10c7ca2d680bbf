#pragma once
// A breakpoint's condition of the simplest shapes, decided without running
// Lua: names of the frame or globals, their fields by name, numbers, plain
// strings, true, false and nil, one comparison, and, or, not. It reads
// values only as the Lua code would, so a pass it is not sure of (a field
// left to a metatable, strings ordered, a comparison Lua would refuse) is
// left to the compiled chunk, which gives the same answer or the error.

#include <QByteArray>

#include <vector>

struct lua_State;

// Whether word is one of Lua 5.1's reserved words.
bool IsLuaKeyword(const QByteArray& word);

class QuickCondition {
public:
    // names are those the condition may mean as variables, as the rules
    // found them; a condition of any other shape is not quick.
    QuickCondition(const QByteArray& text, const std::vector<QByteArray>& names);

    bool quick() const { return !m_nodes.empty(); }

    // 1 or 0 for the condition's truth, or -1 when this pass is the
    // chunk's. valueAt[k] is the stack index of names[k]'s value in the
    // frame, or 0 for a global. top is the stack's top, which it is left
    // at; room the values that may be pushed without asking for more.
    int evaluate(lua_State* L, const int* valueAt, int top, int room) const;

    // The commonest shape, a name or one field of it against a number: the
    // name's index in names (-1 for any other shape), and the condition
    // decided where that name's value is at stack index at (a local of the
    // frame), as evaluate would; it leaves the stack as it found it.
    int comparedName() const { return m_compared.name; }
    int decideCompared(lua_State* L, int at) const;

private:
    enum class Kind { Nil, True, False, Number, String, Name, Field, Not, And, Or, Equal, NotEqual, Less, LessEqual };
    struct Node {
        Kind kind = Kind::Nil;
        double number = 0;
        QByteArray text; // a string, a field's name or a global's
        int name = -1;   // Name: index into the names
        int left = -1;   // operands, by index into m_nodes
        int right = -1;
    };
    struct Value;

    class Parser;
    // top follows the values pushed.
    bool value(lua_State* L, const int* valueAt, int node, Value* out, int& top) const;
    bool operand(lua_State* L, const int* valueAt, int node, Value* out, int& top) const;
    bool compare(lua_State* L, const Node& node, const Value& a, const Value& b, bool* out) const;

    void read(lua_State* L, int at, Value* out) const;

    struct Compared {
        int name = -1;
        QByteArray field; // empty: the name's own value
        Kind kind = Kind::Equal;
        double number = 0;
        bool numberFirst = false;
    };
    void findCompared();

    std::vector<Node> m_nodes; // the root last
    Compared m_compared;
    bool m_direct = false;     // values read from the interpreter's records
};
