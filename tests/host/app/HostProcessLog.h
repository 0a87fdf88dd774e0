#pragma once
// For tests that run Marrowin as a process: the program under test, and the
// text of every log file in the test's log directory (the process writes
// there, since tests share their HOME with the processes they start).
#include "common/ProductProfile.h"

#include <QDir>
#include <QFile>
#include <QString>

inline QString marrowinProgram() { return qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/Marrowin"); }

inline QString hostProcessLog()
{
    QString text;
    const QDir dir(ProductProfile::logDirectory());
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(f.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}
