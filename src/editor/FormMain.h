#pragma once
// The editor window: the main window, one script text, its file commands,
// and its output pane.

#include "editor/CodeEditor.h"
#include "editor/FileStamp.h"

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
    ProfileView* m_pProfileView = nullptr; // in the debug panel, hidden until a profile is shown
    EditorProfiler* m_pProfiler = nullptr;

    // 1 while the document has no file.
    std::uint32_t m_bUntitled = 1;
    QString m_sFileName;
    QString m_sBaseCaption;
    // The file as last read or written, to see another program's change.
    FileStamp m_diskStamp;
    // The file held bytes the text does not keep (a lone CR, a NUL, a
    // Ctrl-Z before its end): its first save asks.
    bool m_bBytesNotKept = false;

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
    // false when the window is to stay: the save that Yes asked for did not happen.
    bool FormClose();
    void endApplication();

    QMessageBox::StandardButton askToSave(QMessageBox::StandardButtons buttons);
    // Writes the whole text; false unless every byte reached the file, the
    // reason then shown in the status bar.
    bool writeText(const QString& path, bool byPuts);
    void saveUnderNewName(const QString& title);
    // Asks before a save over a file changed on disk or read with losses.
    bool mayOverwrite(const QString& path);
    bool askYesNo(const QString& question);
    void fileSaved(const QString& path);
    // A file command's news in the status bar; an empty one clears the last.
    void showFileNews(const QString& news);
    void showRecoveryProblem(const QString& problem);

    DividedPanes* m_pPanes = nullptr;
};
