/*
 * Paints the divider as its base does, then tells listeners so.
 */
#include "editor/OutputDivider.h"

void DividerHandle::paintEvent(QPaintEvent* event)
{
    QSplitterHandle::paintEvent(event);
    emit painted();
}
