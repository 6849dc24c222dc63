#pragma once

// A real folder tree in a temporary folder, for the tests of the walk and the intake paths.

#include "platform/ErrorReport.h"
#include "support/RecordingReporter.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace testing_tree {

class TempTree
{
public:
    TempTree() { EXPECT_TRUE(m_dir.isValid()); }

    // The tree's own folder, without final "/".
    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }

    // Makes a folder and its parents.
    QString folder(const QString& relative) const
    {
        const QByteArray p = path(relative).toUtf8();
        for (qsizetype i = 1; i <= p.size(); ++i) {
            if (i == p.size() || p[i] == '/')
                ::mkdir(p.left(i).constData(), 0755);
        }
        return path(relative);
    }

    // Makes a file (and its folder), with `mode` as permissions.
    QString file(const QString& relative, mode_t mode = 0644) const
    {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            folder(relative.left(slash));
        QFile f(path(relative));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << relative.toStdString();
        f.close();
        ::chmod(path(relative).toUtf8().constData(), mode);
        return path(relative);
    }

    // Makes a symbolic link at `relative` whose content is `target`, as given.
    QString link(const QString& relative, const QString& target) const
    {
        EXPECT_EQ(::symlink(target.toUtf8().constData(), path(relative).toUtf8().constData()), 0);
        return path(relative);
    }

private:
    QTemporaryDir m_dir;
};

using testsupport::RecordingReporter;

} // namespace testing_tree
