#pragma once

#include "platform/FileChooser.h"

#include <QPointer>
#include <QWidget>

namespace platform::gui {

// The save dialog of Qt Widgets (QFileDialog), over `parent` when it is visible.
class QtFileChooser final : public FileChooser
{
public:
    void setParent(QWidget* parent) { m_parent = parent; }
    QString saveFile(const QString& title, const QString& filter, const QString& suggestedName) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace platform::gui
