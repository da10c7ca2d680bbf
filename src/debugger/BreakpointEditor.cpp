/*
 * Lets the user edit a copy of one breakpoint's rule in a dialog. The fields are filled from the
 * rule passed in, and rule() builds a new one from them, so nothing changes until the caller reads
 * it after the dialog is accepted. The line number is carried through unedited.
 */
#include "debugger/BreakpointEditor.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

#include <climits>

BreakpointEditor::BreakpointEditor(const BreakpointRule& rule, QWidget* parent) : QDialog(parent), m_line(rule.line)
{
    setWindowTitle(QStringLiteral("Breakpoint on line %1").arg(rule.line));
    createFields(rule);
}

void BreakpointEditor::createFields(const BreakpointRule& rule)
{
    auto* form = new QFormLayout(this);
    m_condition = new QLineEdit(QString::fromUtf8(rule.condition), this);
    m_condition->setAccessibleName(QStringLiteral("Condition"));
    m_condition->setPlaceholderText(QStringLiteral("stop only when this is true"));
    m_hitCount = new QSpinBox(this);
    m_hitCount->setRange(0, INT_MAX);
    m_hitCount->setValue(rule.hitCount);
    // Qt shows this text in place of the minimum, 0, for which BreakpointRules::stops skips the
    // count test.
    m_hitCount->setSpecialValueText(QStringLiteral("every pass"));
    m_hitCount->setAccessibleName(QStringLiteral("Hit count"));
    // With a hit count of 3, checked stops at passes 3, 6 and 9; unchecked stops at pass 3 only.
    m_everyNth = new QCheckBox(QStringLiteral("&Every Nth pass"), this);
    m_everyNth->setChecked(rule.everyNth);
    m_logMessage = new QLineEdit(QString::fromUtf8(rule.logMessage), this);
    m_logMessage->setAccessibleName(QStringLiteral("Log message"));
    m_logMessage->setPlaceholderText(QStringLiteral("x = {x}: print and go on"));
    form->addRow(QStringLiteral("&Condition:"), m_condition);
    form->addRow(QStringLiteral("&Hit count:"), m_hitCount);
    form->addRow(QString(), m_everyNth);
    form->addRow(QStringLiteral("&Log message:"), m_logMessage);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

BreakpointRule BreakpointEditor::rule() const
{
    BreakpointRule rule;
    rule.line = m_line;
    // Trimmed, so a condition of blanks becomes empty and counts as none. The log message keeps
    // its blanks.
    rule.condition = m_condition->text().trimmed().toUtf8();
    rule.hitCount = m_hitCount->value();
    rule.everyNth = m_everyNth->isChecked();
    rule.logMessage = m_logMessage->text().toUtf8();
    return rule;
}
