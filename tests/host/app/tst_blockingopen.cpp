// A workspace whose file list names a FIFO (an open of it would wait for a
// writer for good, as a hung network mount does): the window comes up, the
// FIFO fails as "not a file" beside a real file that opens, and closing the
// window ends the process. A real Marrowin process under a window manager,
// closed as a user would close it.
#include "HostProcessLog.h"
#include "common/ProductProfile.h"

#include "PstWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The window ids of process pid's top-level windows, as wmctrl lists them.
QStringList windowsOf(qint64 pid)
{
    QProcess wmctrl;
    wmctrl.start(QStringLiteral("wmctrl"), {QStringLiteral("-lp")});
    if (!wmctrl.waitForFinished(30000))
        return {};
    QStringList ids;
    for (const QString& line : QString::fromLocal8Bit(wmctrl.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 3 && fields.at(2).toLongLong() == pid)
            ids << fields.at(0);
    }
    return ids;
}

} // namespace

class TestBlockingOpen : public QObject {
    Q_OBJECT

private slots:
    void fifoInWorkspaceNeitherHangsNorKeepsTheProcess();
};

void TestBlockingOpen::fifoInWorkspaceNeitherHangsNorKeepsTheProcess()
{
    const QString program = marrowinProgram();
    QVERIFY(QFile::exists(program));
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("blocking.pst"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString real = dir.filePath(QStringLiteral("real.pst"));
    {
        pstw::PstWriter w(real);
        w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        QVERIFY(w.finish());
    }
    QVERIFY(QDir().mkpath(ProductProfile::configDirectory()));
    QFile session(ProductProfile::configDirectory() + QStringLiteral("/pst_session.json"));
    QVERIFY(session.open(QIODevice::WriteOnly));
    session.write(QStringLiteral(R"({"version":1,"openFiles":["%1","%2"]})").arg(fifo, real).toUtf8());
    session.close();
    QVERIFY(QDir(ProductProfile::logDirectory()).removeRecursively());

    QTemporaryDir sockets(QDir::tempPath() + QStringLiteral("/b"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), sockets.path());
    QProcess running;
    running.setProcessEnvironment(env);
    running.start(program, {});
    QVERIFY(running.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(hostProcessLog().contains(QStringLiteral("[profile] Main window shown")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(hostProcessLog().contains(QStringLiteral("Failed to open %1: not a file.").arg(fifo)), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(hostProcessLog().contains(QStringLiteral("Open file completed")), 30000);

    QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(running.processId()).isEmpty(), 30000);
    for (const QString& id : windowsOf(running.processId()))
        QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
    QVERIFY2(running.waitForFinished(30000), "the process outlived its closed window");
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
}

QTEST_GUILESS_MAIN(TestBlockingOpen)
#include "tst_blockingopen.moc"
