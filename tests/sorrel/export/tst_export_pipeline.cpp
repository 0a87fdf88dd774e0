// The export's two stages: the bounded queue between the walk and the file
// writer, and what an export reports when it is cancelled with items queued
// or when the writer's own writes fail.

#include "ExportTestSupport.h"

#include "sorrel/export/ExportWriteQueue.h"

#include "PstWriter.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

using namespace pstw;
using namespace exporttest;

namespace {

MessageSpec mail(const QString& subject)
{
    MessageSpec m;
    m.subject = subject;
    m.body = subject;
    return m;
}

} // namespace

class TestExportPipeline : public QObject {
    Q_OBJECT

private slots:
    // Before the writer starts: whether one more post waits for room; then
    // that every step runs once, in order, and the waiting post goes on.
    void queueBoundsAndOrder_data()
    {
        QTest::addColumn<int>("queuedSteps");
        QTest::addColumn<qint64>("queuedBytes");  // each queued step's
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("waits");
        const qint64 max = ExportWriteQueue::kMaxBytes;
        QTest::newRow("room") << 3 << qint64(10) << qint64(10) << false;
        QTest::newRow("steps full") << ExportWriteQueue::kMaxSteps << qint64(1) << qint64(1) << true;
        QTest::newRow("bytes full") << 1 << max << qint64(1) << true;
        QTest::newRow("large item, queue empty") << 0 << qint64(0) << 2 * max << false;
        QTest::newRow("large item behind another") << 1 << qint64(1) << max << true;
    }
    void queueBoundsAndOrder()
    {
        QFETCH(int, queuedSteps);
        QFETCH(qint64, queuedBytes);
        QFETCH(qint64, bytes);
        QFETCH(bool, waits);
        ExportWriteQueue queue;
        QList<int> ran;  // written by the writer only
        for (int i = 0; i < queuedSteps; ++i)
            queue.post(queuedBytes, [&ran, i] { ran << i; });
        auto last = std::async(std::launch::async, [&] { queue.post(bytes, [&ran] { ran << 1000; }); });
        if (waits)
            QCOMPARE(last.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        else
            QCOMPARE(last.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        std::thread writer([&queue] { queue.run(); });
        last.get();
        queue.drain();
        QList<int> expected;
        for (int i = 0; i < queuedSteps; ++i)
            expected << i;
        expected << 1000;
        QCOMPARE(ran, expected);
        queue.close();
        writer.join();
    }

    // Cancelled while the walk is ahead of the writer: every item counted
    // written has its file, no other file or part is left, and the counts
    // add up to no more than the items found.
    void cancelWithItemsQueued_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("eml") << "eml";
        QTest::newRow("mbox") << "mbox";
    }
    void cancelWithItemsQueued()
    {
        QFETCH(QString, format);
        const int mails = 400;
        const QString pst = QDir::temp().filePath("many.pst");
        if (!QFileInfo::exists(pst)) {
            PstWriter w(pst);
            const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
            for (int i = 0; i < mails; ++i)
                w.addMail(inbox, mail(QStringLiteral("Mail %1").arg(i)));
            QVERIFY(w.finish());
        }
        PstDocument document;
        const PstFolderItemPtr file = openPst(document, pst);
        QVERIFY(file);
        const QString out = QDir::temp().filePath("cancel-queued-" + format);
        QDir(out).removeRecursively();

        ExportManager manager;
        // Cancelled at the first progress, which the writer reports.
        QObject::connect(&manager, &ExportManager::progressReady, &manager,
                         [&manager](const QString&, std::shared_ptr<ProgressReporter> reporter, int) {
                             QObject::connect(reporter.get(), &ProgressReporter::progressUpdated, &manager,
                                              [&manager] { manager.cancelExport(); });
                         });
        QSignalSpy completed(&manager, &ExportManager::exportCompleted);
        manager.startExportToFiles(file, out, {format});
        QVERIFY(completed.wait(120000));
        QTest::qWait(50);
        QCOMPARE(completed.size(), 1);
        const ExportManager::FormatResult r = manager.results().value(format);
        QCOMPARE(r.total, mails);
        QVERIFY(r.written > 0);
        QVERIFY2(r.written + r.failed <= mails, qPrintable(QStringLiteral("%1 + %2").arg(r.written).arg(r.failed)));
        // What the walk made before the cancel is written, not dropped as
        // failed; only an item caught by the cancel mid-way may count so.
        QVERIFY2(r.failed <= 1, qPrintable(QString::number(r.failed)));
        const QStringList files = filesBelow(out);
        if (format == "eml") {
            QCOMPARE(files.size(), r.written);
            for (const QString& f : files)
                QVERIFY2(f.startsWith("Top of Personal Folders/Inbox/Mail ") && f.endsWith(".eml"), qPrintable(f));
        } else {
            QCOMPARE(files, (QStringList{"Top of Personal Folders", "Top of Personal Folders.sbd/Inbox"}));
            const QJsonObject boxes = readBack(out, true);
            QCOMPARE(boxes.value("Top of Personal Folders.sbd/Inbox").toObject().value("messages").toInt(), r.written);
            QVERIFY(problemsOf(boxes).isEmpty());
        }
    }

    // A file the writer could not write is reported with its name and the
    // system's reason, and the writer goes on with the next items.
    void writerFailureIsReported()
    {
        const QString pst = QDir::temp().filePath("one-big.pst");
        {
            PstWriter w(pst);
            const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
            MessageSpec big = mail("Big");
            big.attachments.push_back(AttachmentSpec::file("big.bin", QByteArray(300 * 1024, 'x')));
            w.addMail(inbox, big);
            w.addMail(inbox, mail("Small"));
            QVERIFY(w.finish());
        }
        PstDocument document;
        const PstFolderItemPtr file = openPst(document, pst);
        QVERIFY(file);
        const QString out = QDir::temp().filePath("writer-failure");
        QDir(out).removeRecursively();

        Run run;
        {
            const FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.isActive());
            run = runExport(file, out, {"eml"});
        }

        QCOMPARE(run.completions, 1);
        QCOMPARE(run.results.value("eml").written, 1);
        QCOMPARE(run.results.value("eml").failed, 1);
        QCOMPARE(run.firstFailure.path, out + "/Top of Personal Folders/Inbox/Big.eml");
        QCOMPARE(run.firstFailure.reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
        QCOMPARE(filesBelow(out), QStringList{"Top of Personal Folders/Inbox/Small.eml"});
    }
};

QTEST_GUILESS_MAIN(TestExportPipeline)
#include "tst_export_pipeline.moc"
