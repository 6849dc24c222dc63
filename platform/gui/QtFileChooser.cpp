#include "platform/gui/QtFileChooser.h"

#include "platform/gui/QtDialogs.h"

#include <QFileDialog>

namespace platform::gui {

QString QtFileChooser::saveFile(const QString& title, const QString& filter, const QString& suggestedName)
{
    QWidget* parent = m_parent && m_parent->isVisible() ? m_parent.data() : nullptr;
    // The dialog itself asks before an existing file is replaced.
    return QFileDialog::getSaveFileName(parent, title, suggestedName, qtFileFilter(filter));
}

} // namespace platform::gui
