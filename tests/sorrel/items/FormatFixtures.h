// The item tests' fixtures: one generated file per format (Unicode and
// ANSI), each open through libpst's own index load, and the messages by the
// keys the test gave them. The test's global data chooses the format.
#pragma once

#include "sorrel/items/PstItemFactory.h"
#include "sorrel/pstfile/PstLibrary.h"

#include "PstWriter.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

struct FormatFixtures {
    // Writes the file of a format and fills its ids; an error text on failure.
    using Writer = std::function<QString(const QString& path, pstw::PstFormat format,
                                         QHash<QString, pstw::MessageId>* ids)>;

    QTemporaryDir dir;
    PstFileHandle handles[2];
    QHash<QString, pstw::MessageId> ids[2];

    static void addFormats()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("unicode") << int(pstw::PstFormat::Unicode);
        QTest::newRow("ansi") << int(pstw::PstFormat::Ansi);
    }

    // Call from initTestCase; false (with a failure reported) when a file
    // cannot be written or opened.
    bool create(const QString& name, const Writer& write)
    {
        if (!dir.isValid())
            return false;
        for (int f = 0; f < 2; ++f) {
            const QString path = dir.filePath(QStringLiteral("%1-%2.pst").arg(name).arg(f));
            const QString error = write(path, pstw::PstFormat(f), &ids[f]);
            if (!error.isEmpty()) {
                QTest::qFail(qPrintable(error), __FILE__, __LINE__);
                return false;
            }
            PstFileHandle h = makePstFileHandle();
            const PstLock lock;
            if (pst_open(h.get(), QFile::encodeName(path).constData(), nullptr) != 0 || pst_load_index(h.get()) != 0
                || pst_load_extended_attributes(h.get()) != 1) {
                QTest::qFail("cannot open the written file", __FILE__, __LINE__);
                return false;
            }
            handles[f] = h;
        }
        return true;
    }

    int format() const
    {
        QFETCH_GLOBAL(int, format);
        return format;
    }
    const PstFileHandle& handle() const { return handles[format()]; }
    pstw::MessageId id(const QString& key) const { return ids[format()].value(key); }
    std::shared_ptr<PstItem> record(const QString& key) const { return loadItemById(handle(), id(key)); }
};
