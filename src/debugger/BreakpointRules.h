#pragma once
// What the breakpoints ask beyond stopping, decided in the hook at each pass
// of their lines: a condition is compiled once per rule into a chunk whose
// locals are the frame's variables it names, so a pass costs one call and no
// table; a hit count is counted before any Lua runs when there is no
// condition.

#include "debugger/QuickCondition.h"

#include <QByteArray>

#include <vector>

struct lua_State;
struct lua_Debug;

// What a breakpoint asks beyond stopping.
struct BreakpointRule {
    int line = 0;          // from 1
    QByteArray condition;  // a Lua expression; empty: always
    int hitCount = 0;      // 0: every pass; else the Nth pass, or every Nth
    bool everyNth = false;
    QByteArray logMessage; // printed, with {expressions}, and the call goes on
    bool operator==(const BreakpointRule&) const = default;
    // A dot with no rule of its own: it stops at every pass.
    bool plain() const { return condition.isEmpty() && hitCount == 0 && !everyNth && logMessage.isEmpty(); }
};

class BreakpointRules {
public:
    // False when they are the same as before; else their passes are counted
    // afresh and their conditions and messages compiled again.
    bool set(std::vector<BreakpointRule> rules);

    // Whether the breakpoint of line stops this pass of the frame the hook
    // runs for (ar is the hook's); reason says why when its condition or
    // message fails to evaluate. heard says whether L's frees are heard, so
    // that where the frame's names lie may be kept by its function.
    bool stops(lua_State* L, lua_Debug* ar, int line, QByteArray* reason, bool heard);

    // A block of a state's memory was freed (ScriptMemory.h).
    void blockFreed(const void* block);
    // Frees are no longer heard: what was compiled goes, given back to L's
    // registry (L may be null) and forgotten in any other.
    void release(lua_State* L);

private:
    static constexpr int kNoRef = -2; // LUA_NOREF
    // A chunk of a rule's, kept in the registry of the state it was
    // compiled in, for one set of its names that are the frame's.
    struct Compiled {
        const void* registry = nullptr;
        int ref = kNoRef;
        unsigned mask = 0;
    };
    // Names beyond these leave a rule to the slower environment of the
    // frame, which finds every name.
    static constexpr int kMaxNames = 32;
    // Sets of names a rule's code is kept compiled for at once: a line may
    // see a local on some of its passes only (a loop on one line), and each
    // set would otherwise be compiled again at every change.
    static constexpr int kKeptShapes = 4;
    // Where the names lie in a frame, found once for the function and the
    // instruction it stands at, which fix its locals and upvalues: a local
    // by its place in the hook's stack, an upvalue by its number; 0 for
    // neither.
    struct NameSlots {
        const void* function = nullptr;
        const void* pc = nullptr;
        int local[kMaxNames] = {};
        int upvalue[kMaxNames] = {};
        bool anyUpvalue = false;
    };
    // Lua code of a rule, compiled into a function of the names it may
    // mean as variables that returns what body says; prelude runs once
    // when it is made.
    struct Code {
        QByteArray prelude;
        QByteArray body;
        std::vector<QByteArray> names;
        NameSlots where;
        Compiled compiled[kKeptShapes];
        int nextShape = 0; // the one a new set of names replaces
    };
    struct Entry {
        BreakpointRule rule;
        int passes = 0;
        Code condition;
        QuickCondition quick{{}, {}};
        Code log;                            // returns each expression's tostring
        std::vector<QByteArray> logTexts;    // around the expressions, one more than them
        std::vector<QByteArray> expressions; // of the log message
    };

    Entry* entryAt(int line);
    int evaluate(lua_State* L, lua_Debug* ar, Entry& entry, bool* holds, bool heard);
    int formatLog(lua_State* L, lua_Debug* ar, Entry& entry, bool heard);
    int formatLogInFrame(lua_State* L, const Entry& entry);
    static void locate(lua_State* L, lua_Debug* ar, const std::vector<QByteArray>& names, NameSlots& where);
    bool findNames(lua_State* L, lua_Debug* ar, Code& code, int top, int* index, bool heard);
    int callCompiled(lua_State* L, Code& code, const int* index, int results, lua_State** ran);
    int pushCompiled(lua_State* L, Code& code, unsigned mask);
    void forget(Code& code);
    void keptIn(const void* registry);
    void dropUnused(lua_State* L, const void* registry);
    lua_State* evaluator(lua_State* L);

    std::vector<BreakpointRule> m_rules;
    std::vector<Entry> m_entries;
    std::vector<int> m_entryAt;     // by line: index into m_entries, or -1
    std::vector<Compiled> m_unused; // of rules that are gone
    std::vector<const void*> m_registries; // of the states anything is kept in
    Compiled m_evaluator;           // the thread rules run in
    lua_State* m_evaluatorThread = nullptr; // kept by m_evaluator
    QByteArray m_logLine;           // the last message, its room kept
};
