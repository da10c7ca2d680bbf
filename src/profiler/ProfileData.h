#pragma once
// The samples of one profiled run and what they add up to: the share of
// each line of the editor's text and of each function. It knows no Lua.

#include <QByteArray>

#include <map>
#include <utility>
#include <vector>

enum class ProfileEnd {
    Completed,
    Failed,  // the script raised an error
    Stopped, // Escape or the debugger's Stop
};

// One frame of a sampled stack, as lua_getinfo gives it.
struct ProfileFrame {
    QByteArray source;    // the chunk's name, as the script's functions carry it
    QByteArray shortSource;
    QByteArray name;      // empty when Lua knows none
    bool chunk = false;   // the main function of a chunk
    bool cFunction = false;
    int lineDefined = 0;
    int line = 0;         // current line; 0 or less for C functions
};

struct LineShare {
    int line = 0; // from 1
    int samples = 0;
    double share = 0; // percent of the run's samples
};

struct FunctionShare {
    QByteArray name;
    QByteArray source; // as shown
    int line = 0;      // where it is defined, from 1
    bool inText = false; // defined in the editor's text
    int selfSamples = 0;
    int totalSamples = 0;
    double selfShare = 0;  // percent
    double totalShare = 0; // percent
};

struct ProfileReport {
    int samples = 0;
    bool tooShort = true; // too few samples for shares that mean anything
    ProfileEnd end = ProfileEnd::Completed;
    std::vector<LineShare> lines;         // by line
    std::vector<FunctionShare> functions; // hottest self share first
    int hottestLineSamples() const;
};

// Where the sampler puts what it takes.
class ProfileSamples {
public:
    virtual ~ProfileSamples() = default;
    // stack: innermost frame first; weight: the samples it stands for.
    virtual void addSample(const std::vector<ProfileFrame>& stack, int weight) = 0;
};

class ProfileData : public ProfileSamples {
public:
    // Fewer samples than this (a run of some milliseconds) give no shares.
    static constexpr int kMinSamples = 10;

    // textSource: the chunk name that the editor's text is run under.
    explicit ProfileData(QByteArray textSource);

    void addSample(const std::vector<ProfileFrame>& stack, int weight) override;
    ProfileReport report(ProfileEnd end) const;
    // Every function's shares, hottest self share first, however few the
    // samples are.
    std::vector<FunctionShare> functionShares() const;
    int samples() const { return m_samples; }

private:
    using FunctionKey = std::pair<QByteArray, int>; // source, line defined
    struct FunctionCounts {
        QByteArray name;
        QByteArray shortSource;
        bool named = false;
        int selfSamples = 0;
        int totalSamples = 0;
    };

    FunctionCounts& countsOf(const ProfileFrame& frame);

    QByteArray m_textSource;
    int m_samples = 0;
    std::map<int, int> m_lines;
    std::map<FunctionKey, FunctionCounts> m_functions;
    std::vector<FunctionKey> m_seen; // of the sample being added
};

// The name shown for a function Lua has no name for.
QByteArray ProfileFunctionName(const ProfileFrame& frame);
