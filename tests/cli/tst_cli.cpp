// marrowin-cli as a user runs it: exit codes, texts and JSON of its commands,
// and the conversion's usage, progress lines, summary and exit status.

#include "PstWriter.h"
#include "sorrel/search/PstSearchIndex.h"
#include "tests/harness/DamagedCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <numeric>
#include <signal.h>
#include <sys/resource.h>

// Runs the built marrowin-cli as a child process and checks its exit code, standard output and
// standard error. The inputs are the enron PST named by MARROWIN_ENRON_PST and two small PSTs that
// initTestCase writes. Those two sit in different directories but share the file name box.pst.
class TestCli : public QObject {
    Q_OBJECT

    QString m_enron;
    // Holds the built PSTs and several conversion outputs. QTemporaryDir removes it with the test
    // object.
    QTemporaryDir m_dir;
    QString m_sound;      // Inbox: two mails; Contacts: one contact
    QString m_damaged;    // the same, its mail "Broken" damaged
    // Set from addMail's return value in initTestCase. It chooses the node to damage and fills
    // "#ID" in the expected output lines.
    uint64_t m_brokenId = 0;

    // Every file below dir by its path there, with the SHA-1 of its bytes
    // (MIME boundaries and time stamps aside);
    // the ledgers and parts of a conversion (".marrowin-...") go to own.
    static QMap<QString, QByteArray> filesOf(const QString& dir, QStringList* own = nullptr)
    {
        // Keys are paths relative to dir and values are SHA-1 hashes. Two conversions compare
        // equal only when they have the same paths with the same normalized bytes.
        QMap<QString, QByteArray> files;
        for (QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            const QString rel = QDir(dir).relativeFilePath(path);
            // The conversion's own files never enter the map, so leftover ledgers or parts cannot
            // make a comparison fail. They are listed in own only when a list is passed.
            if (it.fileName().startsWith(QLatin1String(".marrowin-"))) {
                if (own)
                    *own << rel;
                continue;
            }
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                // A 10-byte marker can never equal a 20-byte SHA-1, so an unreadable file always
                // compares as different while its path still counts.
                files.insert(rel, "unreadable");
                continue;
            }
            // A mail's MIME boundaries are drawn afresh by each run, as is the
            // time stamp of an item without a creation time.
            static const QRegularExpression fresh(QStringLiteral("boundary-LibPST-iamunique-[0-9a-z_]+|DTSTAMP:[0-9TZ]+"));
            // The Latin-1 round trip keeps one character per byte, so binary content survives
            // unchanged apart from the replaced spans. For example,
            // "boundary-LibPST-iamunique-a1_b" becomes "X" in every run.
            const QString text = QString::fromLatin1(f.readAll()).replace(fresh, QStringLiteral("X"));
            files.insert(rel, QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha1));
        }
        return files;
    }

    // The number of files below dir with the extension.
    static int filesBelow(const QString& dir, const QString& extension)
    {
        int n = 0;
        // Counts by the name filter "*.EXT" in dir and all its subdirectories. A missing dir gives
        // 0.
        for (QDirIterator it(dir, {"*." + extension}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++n;
        return n;
    }

    struct Run {
        // Stays -1 on a timeout or abnormal exit, so any expected exit code fails the test in that
        // case. out and err then stay empty.
        int code = -1;
        QString out, err;
    };
    // inChild runs in the forked child before the program starts. convertRun uses it to set a
    // resource limit that applies only to the CLI.
    Run run(const QStringList& args, const std::function<void()>& inChild = {})
    {
        QProcess process;
        if (inChild)
            process.setChildProcessModifier(inChild);
        // The binary is found only through MARROWIN_BUILD_DIR.
        process.start(qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/marrowin-cli"), args);
        Run r;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return r;
        r.code = process.exitCode();
        // Both streams are read only after the process has finished.
        r.out = QString::fromUtf8(process.readAllStandardOutput());
        r.err = QString::fromUtf8(process.readAllStandardError());
        return r;
    }

private slots:
    void initTestCase()
    {
        // Every enron count checked below (7 items in Systems, 71 mails) comes from this fixture.
        m_enron = qEnvironmentVariable("MARROWIN_ENRON_PST");
        QVERIFY2(QFile::exists(m_enron), "enron.pst is missing (fixture enron)");

        m_sound = m_dir.filePath("a/box.pst");
        QVERIFY(QDir().mkpath(m_dir.filePath("a")) && QDir().mkpath(m_dir.filePath("b")));
        {
            pstw::PstWriter w(m_sound);
            const pstw::FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
            // "Broken" is the mail that the damaged copy loses. "Sound" stays readable in both
            // files.
            for (const char* subject : {"Broken", "Sound"}) {
                pstw::MessageSpec m;
                m.subject = QString::fromLatin1(subject);
                m.body = QStringLiteral("body");
                const pstw::MessageId id = w.addMail(inbox, m);
                if (m.subject == QLatin1String("Broken"))
                    m_brokenId = id;
            }
            pstw::ContactSpec c;
            c.givenName = "Cy";
            c.email1 = "cy@example.com";
            // A folder of class IPF.Contact with one contact, which is the "vcf 1 written" in the
            // expected summaries.
            w.addContact(w.addFolder(w.ipmSubtree(), "Contacts", "IPF.Contact"), c);
            QVERIFY(w.finish());
        }
        m_damaged = m_dir.filePath("b/box.pst");
        // The copy keeps the name box.pst, so converting it together with m_sound must invent a
        // second directory name (box_1).
        QVERIFY(damagedcopy::writeWithDamagedNode(m_sound, m_brokenId, m_damaged));
    }

    // Every row is a malformed command line: an unknown command ("list"), a missing argument, an
    // extra argument, a non-numeric id or an unknown search field.
    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("unknown command") << QStringList{"list", m_enron};
        QTest::newRow("tree without file") << QStringList{"tree"};
        QTest::newRow("items without folder") << QStringList{"items", m_enron};
        QTest::newRow("show with extra argument") << QStringList{"show", m_enron, "1", "2"};
        QTest::newRow("show with a word for id") << QStringList{"show", m_enron, "inbox"};
        QTest::newRow("search without query") << QStringList{"search", m_enron};
        QTest::newRow("search without file") << QStringList{"search", "--", "budget"};
        QTest::newRow("search in an unknown field") << QStringList{"search", "--field", "title", m_enron, "--", "x"};
        QTest::newRow("index without file") << QStringList{"index"};
    }
    void badUsage()
    {
        QFETCH(QStringList, args);
        const Run r = run(args);
        // Usage errors exit 2, print the usage text only on standard error and print nothing on
        // standard output.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("Usage: marrowin-cli")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    void fileThatDoesNotOpen_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("step");
        // An empty content means no file is written, so the path is missing.
        QTest::newRow("missing") << QByteArray() << "pst_open";
        QTest::newRow("not a PST file") << QByteArray("plain text\n") << "pst_open";
    }
    void fileThatDoesNotOpen()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, step);
        // The name depends on the data tag, so the two rows never share a file.
        const QString path = QDir::temp().filePath(QStringLiteral("cli-%1.pst").arg(QTest::currentDataTag()));
        // Removes a file left by an earlier run, so the "missing" row really has no file.
        QFile::remove(path);
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Run r = run({"tree", path});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Error opening file.\nFailed step: ") + step), qPrintable(r.err));
        // With --json the failure is an object on standard output with "error" and "step". The
        // exit code is still 1.
        r = run({"--json", "show", path, "5"});
        QCOMPARE(r.code, 1);
        const QJsonObject error = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(error.value("error").toString(), QStringLiteral("Error opening file."));
        QCOMPARE(error.value("step").toString(), step);
    }

    void treeItemsAndShow()
    {
        Run tree = run({"tree", m_enron});
        QCOMPARE(tree.code, 0);
        QVERIFY2(tree.out.startsWith(QStringLiteral("enron.pst (0 items) #")), qPrintable(tree.out));
        // Each nesting level indents by two spaces, and the number after "#" is the folder's id.
        QVERIFY(tree.out.contains(QStringLiteral("\n  Top of Personal Folders (0 items) #32802\n")));
        QVERIFY(tree.out.contains(QStringLiteral("\n        Systems (7 items) #32994\n")));

        const QJsonObject json = QJsonDocument::fromJson(run({"--json", "tree", m_enron}).out.toUtf8()).object();
        QCOMPARE(json.value("name").toString(), QStringLiteral("enron.pst"));
        QCOMPARE(json.value("subfolders").toArray().first().toObject().value("id").toString(), QStringLiteral("32802"));

        const QString path = QStringLiteral("Top of Personal Folders/lokay-m/MLOKAY (Non-Privileged)/Systems");
        const Run byPath = run({"items", m_enron, path});
        QCOMPARE(byPath.code, 0);
        const QStringList lines = byPath.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        // The five columns are id, kind, title, subject and date.
        QCOMPARE(lines.first().split(QLatin1Char('\t')).size(), 5); // id, kind, title, subject, date
        // A folder can be named by its path or by "#" and its id. Both must give identical output.
        QCOMPARE(run({"items", m_enron, "#32994"}).out, byPath.out);
        // 0x80e2 is 32994, so an id in hexadecimal names the same Systems folder.
        const QJsonArray records = QJsonDocument::fromJson(run({"--json", "items", m_enron, "#0x80e2"}).out.toUtf8()).array();
        QCOMPARE(records.size(), 7);
        QCOMPARE(records.first().toObject().value("kind").toString(), QStringLiteral("mail"));
        // An unknown path and an unknown id both exit 1.
        QCOMPARE(run({"items", m_enron, "Top of Personal Folders/Nowhere"}).code, 1);
        QCOMPARE(run({"items", m_enron, "#4242"}).code, 1);

        const QStringList first = lines.first().split(QLatin1Char('\t'));
        const Run show = run({"show", m_enron, first.at(0)});
        QCOMPARE(show.code, 0);
        // The show text begins with the same id, title and subject as the row from items (columns
        // 0, 2 and 3).
        QVERIFY(show.out.startsWith(QStringLiteral("id: %1\nkind: mail\ntitle: %2\nsubject: %3\n")
                                        .arg(first.at(0), first.at(2), first.at(3))));
        const QJsonObject record = QJsonDocument::fromJson(run({"--json", "show", m_enron, first.at(0)}).out.toUtf8()).object();
        QCOMPARE(record.value("subject").toString(), first.at(3));
        QVERIFY(record.value("fields").toObject().contains("sentDate"));
        QCOMPARE(run({"show", m_enron, "999999999"}).code, 1);
    }

    void searchesTheDemoMailbox()
    {
        // pstgen --demo writes a fixed demo mailbox. An old file is removed first so the generator
        // starts clean.
        const QString demo = QDir::temp().filePath(QStringLiteral("demo.pst"));
        QFile::remove(demo);
        QProcess pstgen;
        pstgen.start(qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/pstgen"), {"--demo", demo});
        QVERIFY(pstgen.waitForFinished(60000) && pstgen.exitCode() == 0);

        // The tree's counts are the folders' own.
        QVERIFY(run({"tree", demo}).out.contains(QStringLiteral("\n    Inbox (4 items) #")));

        Run r = run({"index", demo});
        QCOMPARE(r.code, 0);
        // Prints the PST path, a tab, then "index ready".
        QCOMPARE(r.out, demo + QStringLiteral("\tindex ready\n"));

        // Every word somewhere, case ignored: one row per item, tab-separated.
        r = run({"search", demo, "--", "BUDGET", "thursday"});
        QCOMPARE(r.code, 0);
        QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(rows.size() >= 2, qPrintable(r.out));
        const QStringList first = rows.first().split(QLatin1Char('\t'));
        QCOMPARE(first.size(), 7);  // file, folder, kind, title, date, matched, snippet
        QCOMPARE(first.mid(0, 3), (QStringList{demo, "Top of Personal Folders/Inbox", "mail"}));
        // The matched column lists the fields where the words were found, joined by commas.
        QCOMPARE(first.at(5), QStringLiteral("Subject,Body"));
        QVERIFY2(first.at(6).contains(QStringLiteral("budget meeting moves to Thursday")), qPrintable(first.at(6)));

        const QJsonArray subjects =
            QJsonDocument::fromJson(run({"--json", "search", "--field", "subject", demo, "--", "budget"}).out.toUtf8()).array();
        QVERIFY(!subjects.isEmpty());
        for (const QJsonValue& row : subjects)
            QCOMPARE(row.toObject().value("matched").toArray(), QJsonArray{"Subject"});

        // A folder scope, and the contact found opens by its id.
        const QJsonArray contacts = QJsonDocument::fromJson(
            run({"--json", "search", "--folder", "Top of Personal Folders/Contacts", demo, "--", "carter"}).out.toUtf8()).array();
        QCOMPARE(contacts.size(), 1);
        const QJsonObject contact = contacts.first().toObject();
        QCOMPARE(contact.value("kind").toString(), QStringLiteral("contact"));
        QCOMPARE(contact.value("folder").toString(), QStringLiteral("Top of Personal Folders/Contacts"));
        QVERIFY(run({"show", demo, contact.value("id").toString()}).out.startsWith(
            QStringLiteral("id: %1\nkind: contact\ntitle: Beth Carter\n").arg(contact.value("id").toString())));

        // No match is still success: exit 0 with empty output.
        r = run({"search", demo, "--", "zebra"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.isEmpty());
        // An unknown folder scope exits 1, unlike an empty result.
        QCOMPARE(run({"search", "--folder", "Nowhere", demo, "--", "budget"}).code, 1);
    }

    // One flipped bit anywhere in the search index: whatever part of it the
    // search reads (its words, the rows' cards, a snippet's text), the damage
    // is found, the index rebuilt and the answer is the sound one; never rows
    // read from a damaged file.
    void searchOverADamagedIndex()
    {
        // A directory of its own, so this index is not the one searchesTheDemoMailbox built in the
        // system temp directory.
        const QString demo = m_dir.filePath(QStringLiteral("damaged-index/demo.pst"));
        QVERIFY(QDir().mkpath(QFileInfo(demo).path()));
        QProcess pstgen;
        pstgen.start(qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/pstgen"), {"--demo", demo});
        QVERIFY(pstgen.waitForFinished(60000) && pstgen.exitCode() == 0);
        QCOMPARE(run({"index", demo}).code, 0);
        // A common word, so the baseline has at least four rows across the index.
        const Run sound = run({"search", demo, "--", "the"});
        QCOMPARE(sound.code, 0);
        QVERIFY(sound.out.count(QLatin1Char('\n')) >= 4);
        const QString index = searchIndexPath(demo);
        QFile file(index);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray good = file.readAll();
        file.close();
        // The index must span at least four pages, so the loop below reaches several of them.
        QVERIFY(good.size() >= 4 * PstSearchIndexLimits::kPageSize);
        // Flips bit 0x04 of one byte at offsets 1666, 5762, 9858 and so on, one byte per 4096-byte
        // stride.
        for (qsizetype at = 1666; at < good.size(); at += 4096) {
            // Each round starts again from the original bytes, so a run sees exactly one flipped
            // byte, whatever the previous search rewrote.
            QByteArray bytes = good;
            bytes[at] = char(bytes[at] ^ 0x04);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            file.close();
            const Run r = run({"search", demo, "--", "the"});
            const QString where = QStringLiteral("byte %1").arg(at);
            // The search must succeed and print the same rows as the undamaged index. On failure
            // the message names the byte offset.
            QVERIFY2(r.code == 0 && r.out == sound.out, qPrintable(where + QLatin1Char('\n') + r.out + r.err));
        }
    }

    // check reads every folder and item as shown; a sound file has nothing skipped.
    void checkReadsEverything()
    {
        const Run check = run({"check", m_enron});
        QCOMPARE(check.code, 0);
        // A sound file reports zero damaged items, in text and in JSON alike.
        QVERIFY2(check.out.endsWith(QStringLiteral(" items, 0 damaged item(s) skipped\n")), qPrintable(check.out));
        const QJsonObject json = QJsonDocument::fromJson(run({"--json", "check", m_enron}).out.toUtf8()).object();
        QVERIFY(json.value("items").toInt() > 0);
        QCOMPARE(json.value("damaged").toInt(), 0);
        QVERIFY(json.value("damagedFolders").toArray().isEmpty());
        // The text's folder and item counts must match the JSON's.
        QVERIFY(check.out.startsWith(QStringLiteral("%1 folders, %2 items")
                                         .arg(json.value("folders").toInt())
                                         .arg(json.value("items").toInt())));
    }

    void convertUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Each message follows "marrowin-cli convert: " and precedes the usage text, with exit 2.
        QTest::newRow("no output directory") << QStringList{"convert", m_enron} << "convert needs FILE and OUTDIR";
        QTest::newRow("unknown format") << QStringList{"convert", m_enron, "out", "--formats", "eml,pdf"}
                                        << "unknown format: pdf";
        // The "=" form of --formats is parsed too. mbox is accepted only on its own.
        QTest::newRow("mbox with others") << QStringList{"convert", m_enron, "out", "--formats=mbox,vcf"}
                                          << "mbox cannot be combined with other formats";
        QTest::newRow("formats without value") << QStringList{"convert", m_enron, "out", "--formats"}
                                               << "--formats needs a value";
        QTest::newRow("unknown option") << QStringList{"convert", m_enron, "out", "--fast"} << "unknown option: --fast";
    }
    void convertUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = run(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.startsWith("marrowin-cli convert: " + message + "\nUsage: marrowin-cli"), qPrintable(r.err));
    }

    void convertHelp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("program") << QStringList{"--help"};
        QTest::newRow("convert") << QStringList{"convert", "--help"};
    }
    void convertHelp()
    {
        QFETCH(QStringList, args);
        const Run r = run(args);
        QCOMPARE(r.code, 0);
        // Both "--help" and "convert --help" exit 0 and must print each of these phrases,
        // including the ordering of exit statuses.
        for (const char* text : {"marrowin-cli convert FILE... OUTDIR [--formats LIST] [--folder FOLDER] [--keep-empty-folders]",
                                 "eml", "vcf", "ics2", "mbox", "NAME.sbd/", "--keep-empty-folders", "Exit status:",
                                 "Several files are converted one after the other, each into a subdirectory",
                                 "the worst of theirs: 130, then 1, then 3, then 0",
                                 "  3    some items could not be converted"})
            QVERIFY2(r.out.contains(QLatin1String(text)), text);
    }

    // Not on a terminal: plain progress lines, then one summary line; the
    // exit status tells whether every item was written.
    void convertRun_data()
    {
        // Columns: extra arguments after FILE and OUTDIR, a file size limit for the child (0 means
        // none), the expected exit code, the expected start of standard output, and whether
        // progress lines are expected.
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<qint64>("fileSizeLimit");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("progress");
        QTest::newRow("everything") << QStringList() << qint64(0) << 0
                                    << "Summary: eml 71 written, 0 failed; vcf 0 written, 0 failed; ics 0 written, "
                                       "0 failed; txt 0 written, 0 failed; ics2 0 written, 0 failed; vtodo 0 written, 0 failed\n"
                                    << true;
        QTest::newRow("one folder as mbox") << QStringList{"--folder", "Top of Personal Folders/lokay-m/MLOKAY (Non-Privileged)/Systems", "--formats", "mbox"}
                                            << qint64(0) << 0 << "Summary: mbox 7 written, 0 failed\n" << true;
        // With 16 KiB the limit makes some .eml writes fail. The summary is only a prefix because
        // the counts vary, and the run must exit 3.
        QTest::newRow("files too large to write") << QStringList{"--formats", "eml"} << qint64(16 * 1024) << 3
                                                  << "Summary: eml " << true;
        // Only vcf is asked for, but the enron file has no contacts, so nothing is exported and
        // the unconverted mails are reported.
        QTest::newRow("nothing to convert") << QStringList{"--formats", "vcf"} << qint64(0) << 0
                                            << "Summary: vcf 0 written, 0 failed\n71 mails not converted: not in --formats\n"
                                            << false;
    }
    void convertRun()
    {
        QFETCH(QStringList, extra);
        QFETCH(qint64, fileSizeLimit);
        QFETCH(int, code);
        QFETCH(QString, summary);
        QFETCH(bool, progress);
        // One output directory per data tag, emptied first so leftover files do not change the
        // counts.
        const QString out = QDir::temp().filePath(QStringLiteral("convert-%1").arg(QTest::currentDataTag()));
        QDir(out).removeRecursively();
        const Run r = run(QStringList{"convert", m_enron, out} + extra, [fileSizeLimit] {
            if (fileSizeLimit > 0) {
                // Soft and hard limit alike, set only in the child, so writes past the limit fail
                // with "File too large".
                struct rlimit limit {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
        QCOMPARE(r.code, code);
        // Output must start with summary and have no extra lines. A summary ending in a newline
        // gives its own line count, and a prefix gives one more. For example, "Summary: eml " has
        // no newline, so the output must be exactly one line.
        QVERIFY2(r.out.startsWith(summary) && r.out.count('\n') == summary.count('\n') + (summary.endsWith('\n') ? 0 : 1),
                 qPrintable(r.out));
        // Exit 3 means some items failed, so no format may report " 0 failed".
        if (code == 3)
            QVERIFY2(!r.out.contains(" 0 failed"), qPrintable(r.out));
        if (!progress)
            QVERIFY(r.err.contains("No items to export."));
        else if (code == 0)
            QVERIFY2(QRegularExpression("^(Emails: \\d+/\\d+\n)+$").match(r.err).hasMatch(), qPrintable(r.err));
        else  // the first failure with its reason, and where the log is
            QVERIFY2(QRegularExpression("^(Emails: \\d+/\\d+\n)+Cannot write " + QRegularExpression::escape(out)
                                        + "/.*\\.eml: File too large\nThe log is in /.*\n$")
                         .match(r.err)
                         .hasMatch(),
                     qPrintable(r.err));
    }

    // Several files: a directory each (free names for files of one name),
    // a summary each and a total; the worst file decides the exit status,
    // and a damaged item is named by its folder and id. One file converts
    // straight into OUTDIR, as before.
    void convertSeveralFiles_data()
    {
        QTest::addColumn<QStringList>("files");  // "sound", "damaged" or a missing file's name
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines");  // lines of standard output, in this order
        QTest::addColumn<QStringList>("directories");  // below OUTDIR, with the .eml files each holds
        QTest::addColumn<QList<int>>("mails");
        // Two lines joined by a newline. The search at the test's line matching finds them as two
        // consecutive lines, with "#ID" filled in per run.
        const QString damagedLines = "Damaged, skipped: 1 item of unknown kind\n"
                                     "  Top of Personal Folders/Inbox #ID: item of unknown kind";
        QTest::newRow("two files of one name")
            << QStringList{"sound", "sound"} << 0
            << QStringList{"SOUND -> OUT/box", "Summary: eml 2 written, 0 failed; vcf 1 written, 0 failed",
                           "SOUND -> OUT/box_1", "Summary: eml 2 written, 0 failed; vcf 1 written, 0 failed",
                           "Total of 2 files: eml 4 written, 0 failed; vcf 2 written, 0 failed"}
            << QStringList{"box", "box_1"} << QList<int>{2, 2};
        // A single file converts straight into OUTDIR, hence the directory "". The damage gives
        // exit 3.
        QTest::newRow("one damaged file") << QStringList{"damaged"} << 3
                                          << QStringList{"Summary: eml 1 written, 0 failed; vcf 1 written, 0 failed",
                                                         damagedLines}
                                          << QStringList{""} << QList<int>{1};
        QTest::newRow("a sound and a damaged file")
            << QStringList{"sound", "damaged"} << 3
            << QStringList{"SOUND -> OUT/box", "Summary: eml 2 written, 0 failed; vcf 1 written, 0 failed",
                           "DAMAGED -> OUT/box_1", "Summary: eml 1 written, 0 failed; vcf 1 written, 0 failed",
                           damagedLines,
                           "Total of 2 files: eml 3 written, 0 failed; vcf 2 written, 0 failed; 1 damaged item(s) skipped"}
            << QStringList{"box", "box_1"} << QList<int>{2, 1};
        // The missing file gets no "->" line and no directory, so the damaged file takes "box".
        // Exit 1 outranks 3.
        QTest::newRow("a missing and a damaged file")
            << QStringList{"missing.pst", "damaged"} << 1
            << QStringList{"DAMAGED -> OUT/box", "Summary: eml 1 written, 0 failed; vcf 1 written, 0 failed",
                           damagedLines,
                           "Total of 2 files: eml 1 written, 0 failed; vcf 1 written, 0 failed; "
                           "1 damaged item(s) skipped; 1 file(s) not converted"}
            << QStringList{"box"} << QList<int>{1};
    }
    void convertSeveralFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, directories);
        QFETCH(QList<int>, mails);
        const QString out = m_dir.filePath(QStringLiteral("several-%1").arg(QTest::currentDataTag()));
        QStringList args{"convert"};
        for (const QString& f : files)
            args << (f == "sound" ? m_sound : f == "damaged" ? m_damaged : m_dir.filePath(f));
        const Run r = run(args + QStringList{out, "--formats", "eml,vcf"});
        QCOMPARE(r.code, code);
        qsizetype at = 0;
        for (QString line : lines) {
            // The placeholders become real paths and the damaged mail's id before the line is
            // searched for.
            line.replace("SOUND", m_sound).replace("DAMAGED", m_damaged).replace("OUT", out)
                .replace("#ID", "#" + QString::number(m_brokenId));
            // Each line must start a line in the output and come after the previous one. Other
            // lines may lie between them.
            const qsizetype found = r.out.indexOf(line + '\n', at);
            QVERIFY2(found >= 0 && (found == 0 || r.out.at(found - 1) == '\n'),
                     qPrintable(QStringLiteral("no line \"%1\" in:\n%2").arg(line, r.out)));
            // The next search starts at the newline that ends this line, which lets the found-1
            // check accept the next line.
            at = found + line.size();
        }
        if (files.size() == 1)
            QVERIFY2(!r.out.contains("Total of"), qPrintable(r.out));
        // Each listed directory holds exactly its number of .eml files.
        for (qsizetype i = 0; i < directories.size(); ++i)
            QCOMPARE(filesBelow(QDir(out).filePath(directories.at(i)), "eml"), mails.at(i));
        // The total below OUTDIR equals the sum, so no .eml is written outside the listed
        // directories.
        QCOMPARE(filesBelow(out, "eml"), std::accumulate(mails.cbegin(), mails.cend(), 0));
    }

    // Conversions killed with SIGKILL midway leave only complete files under
    // final names; the run after them completes and leaves the directory as
    // one never interrupted does: the same names with the same bytes, no
    // part, no "_1" copy.
    void convertKilledAndRerun()
    {
        const QString bin = qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/");
        const QString pst = m_dir.filePath("killed.pst");
        QProcess pstgen;
        // Large enough (10000 mails) that the conversion is still running after the first few
        // progress lines.
        pstgen.start(bin + "pstgen", {"--out", pst, "--mails", "10000", "--folders", "3", "--contacts", "100",
                                      "--appointments", "100", "--tasks", "50"});
        QVERIFY(pstgen.waitForFinished(120000) && pstgen.exitCode() == 0);
        const QString clean = m_dir.filePath("killed-clean");
        // An uninterrupted conversion into its own directory gives the reference names and hashes.
        QCOMPARE(run({"convert", pst, clean}).code, 0);
        const QMap<QString, QByteArray> expected = filesOf(clean);
        QVERIFY(expected.size() > 10000);

        const QString out = m_dir.filePath("killed-out");
        // Killed early in the first run, later in the second (which replaces the first's files).
        for (const int tenths : {2, 6}) {
            QProcess convert;
            // Progress goes to standard error, so waitForReadyRead has to wake on that channel.
            convert.setReadChannel(QProcess::StandardError);
            convert.start(bin + "marrowin-cli", {"convert", pst, out});
            QByteArray progress;
            while (progress.count("Emails: ") < tenths) {
                // Fails if 120 s pass without new progress. The message shows what arrived so far.
                QVERIFY2(convert.waitForReadyRead(120000), progress.constData());
                progress += convert.readAllStandardError();
            }
            ::kill(pid_t(convert.processId()), SIGKILL);
            QVERIFY(convert.waitForFinished(30000));
            QCOMPARE(convert.exitStatus(), QProcess::CrashExit);  // killed, not finished
            QStringList own;
            // Each file under a final name must hash like the reference file of that path, which
            // rules out truncated or half-written files.
            const QMap<QString, QByteArray> left = filesOf(out, &own);
            // Something was written, but not everything.
            QVERIFY(!left.isEmpty() && left.size() < expected.size());
            for (auto it = left.cbegin(); it != left.cend(); ++it)
                QVERIFY2(expected.value(it.key()) == it.value(), qPrintable(it.key() + " is not whole"));
        }
        const Run rerun = run({"convert", pst, out});
        QCOMPARE(rerun.code, 0);
        QStringList own;
        const QMap<QString, QByteArray> after = filesOf(out, &own);
        // The same set of paths rules out extra copies such as "_1" names after the rerun.
        QCOMPARE(after.keys(), expected.keys());
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QVERIFY2(expected.value(it.key()) == it.value(), qPrintable(it.key() + " differs"));
        // The conversion's own ledger files may remain, but no part file may.
        for (const QString& name : std::as_const(own))
            QVERIFY2(!name.contains(".marrowin-part-"), qPrintable(name));
    }

    void convertWhatCannotBeOpened()
    {
        // A missing input and an unknown --folder both exit 1.
        QCOMPARE(run({"convert", QDir::temp().filePath("missing.pst"), QDir::temp().filePath("x")}).code, 1);
        QCOMPARE(run({"convert", m_enron, QDir::temp().filePath("x"), "--folder", "Nowhere"}).code, 1);
        // An empty regular file that the next step uses as a parent directory.
        QFile blocker(QDir::temp().filePath("a-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The output directory would lie under a regular file and cannot be created, which is an
        // exit 1 with its message.
        const Run r = run({"convert", m_enron, blocker.fileName() + "/out"});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("Cannot create the output directory"));
    }

    void logsThroughTheSharedSink()
    {
        // The CLI is run twice before its logs are read.
        QVERIFY(run({"tree", m_enron}).code == 0);
        QVERIFY(run({"tree", m_enron}).code == 0);
        QDir log(QDir::homePath() + QStringLiteral("/.local/state/Tarnwick/Marrowin/log"));
        QString all;
        // Every .log file is read together, so the line may come from any run that logged there.
        for (const QString& name : log.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(log.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            all += QString::fromUtf8(f.readAll());
        }
        // On failure only the last 2000 characters are shown.
        QVERIFY2(all.contains(QStringLiteral("[profile] pst index from cache: ")), qPrintable(all.right(2000)));
    }
};

// The tests run under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
