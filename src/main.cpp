#include "editor/FormMain.h"
#include "shared/ErrorBox.h"
#include "shared/Forms.h"
#include "shared/KeyRepeat.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <exception>

int main(int argc, char* argv[])
{
    // Past a file-size limit a write is to fail with EFBIG and be reported,
    // not end the program with the unsaved text.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    // The editor window alone ends the program; the others only hide.
    QApplication::setQuitOnLastWindowClosed(false);
    // Held Enter in the console must run its line once, on the real release.
    UseDetectableAutoRepeat();
    try {
        CreateForms();
        FormMain->show();
        FormMain->StartRecovery();
        QApplication::exec();
    } catch (const std::exception& e) {
        ShowErrorBox(QByteArray(e.what()));
    } catch (...) {
        ShowErrorBox(QByteArray());
    }
    DestroyForms();
    return 0;
}
