#pragma once
// The editor window: the main window, one script text, its file commands,
// and its output pane.

#include "editor/CodeEditor.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include <cstdint>

class DividedPanes;
class EditorDebugger;
class EditorProfiler;
class ProfileView;
class ErrorJump;
class FindBar;
class DividerHandle;
class OutputPane;
class RecoveryFile;
struct RecoveredText;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolButton;
class ScriptFileDialog;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    QMenuBar* MainMenu1 = nullptr;
    QMenu* FILE1 = nullptr;
    QAction* New1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* N2 = nullptr;
    QAction* MakeEXE1 = nullptr; // "Save As..."
    QAction* N3 = nullptr;
    QAction* Exit2 = nullptr;
    QMenu* Edit1 = nullptr;
    QMenu* Search1 = nullptr;
    QMenu* VIEW1 = nullptr;
    QAction* SaveLayout1 = nullptr;
    QMenu* RUN1 = nullptr;
    QAction* Rn1 = nullptr;
    QAction* Run2 = nullptr; // "Make EXE", hidden

    QFrame* Panel1 = nullptr;
    QToolButton* SpeedButton1 = nullptr; // Open
    QToolButton* SpeedButton2 = nullptr; // Save
    QToolButton* SpeedButton3 = nullptr; // RUN
    QToolButton* SpeedButton4 = nullptr; // Make EXE, hidden
    QToolButton* SpeedButton5 = nullptr; // Console
    QToolButton* SpeedButton6 = nullptr; // Reset
    QToolButton* SpeedButton7 = nullptr; // Game Start
    QFrame* Panel2 = nullptr;
    QLabel* lblAlertSave = nullptr;
    QLabel* lblLineCol = nullptr;
    CodeEditor* m_reCode = nullptr;
    DividerHandle* sptDivid = nullptr;
    QLabel* lblOutput = nullptr;
    OutputPane* m_reOutput = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    ScriptFileDialog* OpenDialog1 = nullptr;
    ScriptFileDialog* SaveDialog1 = nullptr;
    FindBar* m_pFindBar = nullptr;
    RecoveryFile* m_pRecovery = nullptr; // only once StartRecovery ran
    ErrorJump* m_pErrorJump = nullptr;
    EditorDebugger* m_pDebugger = nullptr;
    ProfileView* m_pProfileView = nullptr; // hidden until a profile is shown
    EditorProfiler* m_pProfiler = nullptr;

    // 1 while the document has no file.
    std::uint32_t m_bUntitled = 1;
    QString m_sFileName;
    QString m_sBaseCaption;

    void UpdateStatus();
    // Keeps a recovery file of the unsaved text from now on, after offering
    // back what earlier runs left. Called once the windows are built.
    void StartRecovery();
    // Puts a recovered text into the editor as an unsaved change of its file.
    void RestoreText(const RecoveredText& recovered);
    void RunScript();
    void ResetScript();
    void GameStart();

    void NewScript();
    void OpenScript();
    void SaveScript();
    void SaveScriptAs();

    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void New1Click();
    void Open1Click();
    void Save1Click();
    void MakeEXE1Click();
    void Exit2Click();
    void Rn1Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createWindow();
    void createMenus();
    void createFileMenu();
    void createRunMenu();
    void createToolbar();
    void createStatusPanel();
    void createPanes();
    void createOutputBar();
    void createStatusBar();
    void createDialogs();
    void createFindBar();

    void m_reCodeKeyUp();
    void m_reCodeMouseUp();
    void sptDividPaint();
    void FormClose();
    void endApplication();

    QMessageBox::StandardButton askToSave(QMessageBox::StandardButtons buttons);
    // Writes the whole text; false unless every byte reached the file.
    bool writeText(const QString& path, bool byPuts);
    void saveUnderNewName(const QString& title);

    DividedPanes* m_pPanes = nullptr;
};
