// The program's command line: which arguments are files and which options,
// and --help, --version and an unknown option answered by the real program
// without a display, leaving nothing behind.
#include "host/app/CommandLine.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using CommandLine::Request;

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void programAnswersWithoutAWindow_data();
    void programAnswersWithoutAWindow();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<int>("request");
    QTest::addColumn<QStringList>("files");     // relative to the working directory
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList() << int(Request::OpenFiles) << QStringList() << QString();
    // Missing files are kept: the window names them.
    QTest::newRow("files in order, missing ones too")
        << QStringList{"b.pst", "/mail/missing.ost", "b.pst"} << int(Request::OpenFiles)
        << QStringList{"b.pst", "/mail/missing.ost", "b.pst"} << QString();
    QTest::newRow("help") << QStringList{"a.pst", "--help"} << int(Request::Help) << QStringList{"a.pst"} << QString();
    QTest::newRow("short help") << QStringList{"-h"} << int(Request::Help) << QStringList() << QString();
    QTest::newRow("version") << QStringList{"--version"} << int(Request::Version) << QStringList() << QString();
    QTest::newRow("help wins over an unknown option")
        << QStringList{"--bogus", "--help"} << int(Request::Help) << QStringList() << QString();
    QTest::newRow("unknown option")
        << QStringList{"a.pst", "--bogus", "-x"} << int(Request::Error) << QStringList{"a.pst"}
        << "Marrowin: unknown option '--bogus'\nTry 'Marrowin --help'.\n";
    QTest::newRow("after --, options are files")
        << QStringList{"--", "--help", "-x.pst"} << int(Request::OpenFiles) << QStringList{"--help", "-x.pst"}
        << QString();
    QTest::newRow("a lone dash is a file name") << QStringList{"-"} << int(Request::OpenFiles) << QStringList{"-"}
                                                << QString();
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, request);
    QFETCH(QStringList, files);
    QFETCH(QString, error);
    const CommandLine::Parsed parsed = CommandLine::parse(QStringList{"Marrowin"} + arguments);
    QCOMPARE(int(parsed.request), request);
    QStringList absolute;
    for (const QString& file : files)
        absolute.append(QDir::current().absoluteFilePath(file));
    QCOMPARE(parsed.files, absolute);
    QCOMPARE(parsed.error, error);
}

void TestCommandLine::programAnswersWithoutAWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{"--help", "a.pst"} << 0 << CommandLine::helpText() << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("Marrowin 2.3.0\n") << QString();
    // Qt's own options are Qt's: with one of them the program needs its display.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString()
                                    << QStringLiteral("Marrowin: unknown option '--bogus'\nTry 'Marrowin --help'.\n");
}

void TestCommandLine::programAnswersWithoutAWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // No display to be had: a program that made its window would fail.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (exitCode == 2) // the unknown option is only told once Qt has taken its own
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/Marrowin"), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), out);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
    // No log, no settings, no socket.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
