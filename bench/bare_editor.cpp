// The start-up peer: a bare Qt 6 window with one QsciScintilla, nothing else.
#include <QApplication>
#include <QMainWindow>
#include <Qsci/qsciscintilla.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QsciScintilla(&window));
    window.resize(800, 620);
    window.show();
    return QApplication::exec();
}
