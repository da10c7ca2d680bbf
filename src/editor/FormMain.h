#pragma once
// The editor window: the main window, one script text, and its output pane.

#include <QMainWindow>

class OutputPane;
class QsciScintilla;
class QToolButton;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    QsciScintilla* m_reCode = nullptr;
    OutputPane* m_reOutput = nullptr;
    QToolButton* SpeedButton3 = nullptr; // RUN
    QToolButton* SpeedButton5 = nullptr; // Console
    QToolButton* SpeedButton6 = nullptr; // Reset
    QToolButton* SpeedButton7 = nullptr; // Game Start

    void ResetScript();
    void RunScript();
    void GameStart();

    void SpeedButton3Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createToolbar();
    void createPanes();
};
