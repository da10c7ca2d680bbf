#pragma once
// The small editor of one breakpoint: its condition, its hit count and its
// log message, by mouse and by keys.

#include "debugger/DebugHook.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

class BreakpointEditor : public QDialog {
public:
    BreakpointEditor(const BreakpointRule& rule, QWidget* parent);

    BreakpointRule rule() const;

private:
    void createFields(const BreakpointRule& rule);

    int m_line;
    QLineEdit* m_condition = nullptr;
    QSpinBox* m_hitCount = nullptr;
    QCheckBox* m_everyNth = nullptr;
    QLineEdit* m_logMessage = nullptr;
};
