#include "platform/gui/CursorFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPixmap>

namespace platform::gui {

namespace {

quint16 readLittle16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint16>(static_cast<quint8>(bytes[at]) | (static_cast<quint8>(bytes[at + 1]) << 8));
}

} // namespace

std::optional<QCursor> loadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(1 << 20);
    // Header: reserved 0, type (1 icon, 2 cursor), count; then 16-byte entries, the first of which
    // holds a cursor's hot spot where an icon keeps its planes and bit count.
    if (bytes.size() < 22 || readLittle16(bytes, 0) != 0 || readLittle16(bytes, 4) == 0)
        return std::nullopt;
    const quint16 type = readLittle16(bytes, 2);
    if (type != 1 && type != 2)
        return std::nullopt;

    // Qt's icon reader takes both kinds; present the data as an icon so the type field never matters.
    QByteArray asIcon = bytes;
    asIcon[2] = 1;
    QBuffer buffer;
    buffer.setData(asIcon);
    QImageReader reader(&buffer, "ico");
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;

    int hotX = image.width() / 2;
    int hotY = image.height() / 2;
    if (type == 2) {
        hotX = qMin<int>(readLittle16(bytes, 10), image.width() - 1);
        hotY = qMin<int>(readLittle16(bytes, 12), image.height() - 1);
    }
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

} // namespace platform::gui
