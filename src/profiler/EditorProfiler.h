#pragma once
// The profiler in the editor window: Ctrl+F9 runs the editor's text as RUN
// does, under the sampler, then shades the editor's lines by their share
// and shows the Profile panel. The heat goes at the next edit, RUN or Reset.
// No Lua here: the sampler is ScriptSampler's.

#include "profiler/ProfileData.h"

#include <QList>
#include <QObject>

class HeatMargin;
class ProfileView;
class QAction;
class TFormMain;

class EditorProfiler : public QObject {
    Q_OBJECT
public:
    // view: the panel, placed by the window.
    EditorProfiler(TFormMain* form, ProfileView* view);

    QList<QAction*> windowActions() const { return m_actions; }

    void profileEditorText();
    void showProfile(const ProfileReport& report);
    // Takes the heat off and hides the panel.
    void clearProfile();

    HeatMargin* heat() const { return m_heat; }

private:
    void createActions();
    void clearHeat();
    void watchEdits(bool watch);
    void jumpToLine(int line);

    TFormMain* m_form;
    ProfileView* m_view;
    HeatMargin* m_heat;
    QList<QAction*> m_actions;
};
