#pragma once
// The screen window: an 800 x 600 drawing surface whose events call script
// functions by fixed global names.

#include <QWidget>

class TFormScreen : public QWidget {
    Q_OBJECT
public:
    explicit TFormScreen(QWidget* owner = nullptr);
    ~TFormScreen() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};
