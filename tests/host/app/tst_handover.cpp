// A second start hands two files the first instance cannot open: the first
// shows one box naming both and survives its dismissal by keyboard, after
// the connection that brought them is gone. Two real Marrowin processes
// under a window manager; the box is found and dismissed as a user would.
#include "HostProcessLog.h"
#include "common/ProductProfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QStringList boxes()
{
    const QString ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--name"), QStringLiteral("^Open Failed$")});
    return ids.isEmpty() ? QStringList() : ids.split(QLatin1Char('\n'));
}

bool pressOnBox(const QString& box, const QString& key)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box,
                                              QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
    return process.waitForFinished(30000) && process.exitCode() == 0;
}


} // namespace

class TestHandover : public QObject {
    Q_OBJECT

private slots:
    void unopenableHandedOverFilesAreOneBox();
};

void TestHandover::unopenableHandedOverFilesAreOneBox()
{
    const QString program = marrowinProgram();
    QVERIFY(QFile::exists(program));
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("notes.xyz"));
    const QString second = dir.filePath(QStringLiteral("report.xyz"));
    for (const QString& path : {first, second}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The socket lives in the temporary directory: a fresh one, so no other
    // test's instance answers.
    QTemporaryDir sockets(QDir::tempPath() + QStringLiteral("/h"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), sockets.path());
    // Freed memory is overwritten, so a use after free crashes at once.
    env.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));

    // This test's home is the first instance's: its log starts empty.
    QVERIFY(QDir(ProductProfile::logDirectory()).removeRecursively());
    QProcess running;
    running.setProcessEnvironment(env);
    running.start(program, {});
    QVERIFY(running.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(hostProcessLog().contains(QStringLiteral("[profile] Main window shown")), 60000);

    QProcess handing;
    handing.setProcessEnvironment(env);
    handing.start(program, {first, second});
    QVERIFY(handing.waitForFinished(30000));
    QCOMPARE(handing.exitCode(), 0);

    // One box for both; the connection that brought them is gone by the
    // time it is dismissed.
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 1, 30000);
    for (const QString& path : {first, second})
        QVERIFY(hostProcessLog().contains(QStringLiteral("No document plugin can open:") + path));
    QVERIFY(pressOnBox(boxes().value(0), QStringLiteral("Return")));
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 0, 30000);

    QTest::qWait(500);
    QVERIFY2(running.state() == QProcess::Running, "the first instance ended when its boxes were dismissed");
    // And it still takes handovers.
    handing.start(program, {});
    QVERIFY(handing.waitForFinished(30000));
    QCOMPARE(handing.exitCode(), 0);
    QTest::qWait(500);
    QCOMPARE(running.state(), QProcess::Running);
    running.kill();
    running.waitForFinished();
}

QTEST_GUILESS_MAIN(TestHandover)
#include "tst_handover.moc"
