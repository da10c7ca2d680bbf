#include "screen/FormScreen.h"

#include <QCloseEvent>

namespace {
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 600;
}

TFormScreen::TFormScreen(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setWindowTitle(QStringLiteral("Screen"));
    setFixedSize(kClientWidth, kClientHeight);
}

TFormScreen::~TFormScreen() = default;

void TFormScreen::closeEvent(QCloseEvent* event)
{
    hide();
    event->ignore();
}
