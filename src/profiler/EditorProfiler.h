#pragma once
// The profiler in the editor window: Ctrl+F9 runs the editor's text as RUN
// does, under the sampler, then shades the editor's lines by their share
// and shows the Profile panel. The heat goes at the next edit, RUN or Reset.
// While a game runs, Ctrl+F9 starts profiling its event calls instead, and
// pressed again stops it and shows what they added up to.
// No Lua here: the sampler is ScriptSampler's.

#include "profiler/FrameRecords.h"
#include "profiler/ProfileData.h"

#include <QList>
#include <QObject>

#include <memory>

class GameProfiler;
class HeatMargin;
class ProfileView;
class QAction;
class TFormMain;

class EditorProfiler : public QObject {
    Q_OBJECT
public:
    // view: the panel, placed by the window.
    EditorProfiler(TFormMain* form, ProfileView* view);
    ~EditorProfiler() override;

    QList<QAction*> windowActions() const { return m_actions; }

    // Ctrl+F9: profiles the editor's text, or starts or stops profiling
    // the running game.
    void profileEditorText();
    void showProfile(const ProfileReport& report);
    void showGameProfile(const GameProfile& profile);
    bool profilingGame() const;
    // A game runs while its timer ticks, or its window is shown after a
    // Game Start.
    static bool GameRuns();
    // Takes the heat off and hides the panel.
    void clearProfile();

    HeatMargin* heat() const { return m_heat; }

private:
    void createActions();
    void startGameProfile();
    void stopGameProfile();
    void showHeat(const ProfileReport& report);
    void clearHeat();
    void watchEdits(bool watch);
    void jumpToLine(int line);

    TFormMain* m_form;
    ProfileView* m_view;
    HeatMargin* m_heat;
    QList<QAction*> m_actions;
    std::unique_ptr<GameProfiler> m_game;
    bool m_pausedSampler = false; // by a pause of the debugger
};
