// The English catalogue: it gives every text with a count of the host and
// the module its two forms ("1 item", "3 items"), and MultiLanguage loads it
// from beside the program.
#include "common/MultiLanguage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

struct Message {
    QString context, source;
    QStringList forms;
    bool finished = false;
};

// Streams the XML and remembers the latest <name> as the context; each <message> opens a new
// entry, and the source, translation and numerusform elements after it fill in the last one. A
// file that does not open gives an empty list.
QList<Message> readCatalogue(const QString& path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            messages.append({context, {}, {}, false});
        } else if (xml.name() == QLatin1String("source") && !messages.isEmpty()) {
            messages.last().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation") && !messages.isEmpty()) {
            // A translation with no type attribute (such as "unfinished") counts as finished.
            messages.last().finished = !xml.attributes().hasAttribute(QLatin1String("type"));
        } else if (xml.name() == QLatin1String("numerusform") && !messages.isEmpty()) {
            messages.last().forms.append(xml.readElementText());
        }
    }
    return messages;
}

QString shippedCatalogue()
{
    return qEnvironmentVariable("MARROWIN_SOURCE_DIR") + QStringLiteral("/translations/marrowin_en.ts");
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void everyTextWithACountHasItsForms();
    void multiLanguageLoadsTheCatalogue();
};

// The catalogue merged with what the sources hold now (as the maintainers'
// update target does): a text with a count added without its forms shows
// as unfinished.
void TestTranslations::everyTextWithACountHasItsForms()
{
    QTemporaryDir dir;
    const QString merged = dir.filePath(QStringLiteral("merged.ts"));
    // The merge runs on a copy, so lupdate never rewrites the shipped catalogue.
    QVERIFY(QFile::copy(shippedCatalogue(), merged));
    QProcess lupdate;
    // Its arguments come from an environment variable split on '|', with "-ts" and the copy added
    // last.
    lupdate.start(qEnvironmentVariable("MARROWIN_LUPDATE"),
                  qEnvironmentVariable("MARROWIN_LUPDATE_ARGS").split(QLatin1Char('|'))
                      + QStringList{QStringLiteral("-ts"), merged});
    QVERIFY(lupdate.waitForFinished(120000));
    // On failure the message shows lupdate's standard error.
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());

    const QList<Message> messages = readCatalogue(merged);
    // At least five messages are required, so an unreadable or empty merge cannot pass by having
    // nothing to check.
    QVERIFY(messages.size() >= 5);
    for (const Message& m : messages) {
        const QString name = m.context + QStringLiteral(": ") + m.source;
        // English needs exactly two numerus forms, singular then plural, and none may keep the
        // "(s)" of the source.
        QVERIFY2(m.finished && m.forms.size() == 2, qPrintable(name + QStringLiteral(" has no English forms")));
        QVERIFY2(!m.forms.at(0).contains(QLatin1String("(s)")) && !m.forms.at(1).contains(QLatin1String("(s)")),
                 qPrintable(name));
    }
}

void TestTranslations::multiLanguageLoadsTheCatalogue()
{
    // Without the test's own copy of the catalogue, the source text shows.
    if (auto* testCatalogue = QCoreApplication::instance()->findChild<QTranslator*>(QStringLiteral("testCatalogue"))) {
        // Removing the translator the test installed leaves no translation, so the source text
        // comes back unchanged.
        QCoreApplication::removeTranslator(testCatalogue);
        delete testCatalogue;
    }
    QCOMPARE(QCoreApplication::translate("PstFolderItem", " (%n item(s))", nullptr, 1), QStringLiteral(" (1 item(s))"));

    // The loop below expects the shipped catalogue to be installed once this call returns.
    MultiLanguage::instance();
    for (const Message& m : readCatalogue(shippedCatalogue())) {
        for (int n : {1, 3}) {
            // n of 1 takes form 0 and n of 3 takes form 1, with %n replaced by the count. For
            // example, " (%n items)" with 3 gives " (3 items)".
            QString expected = m.forms.value(n == 1 ? 0 : 1);
            expected.replace(QLatin1String("%n"), QString::number(n));
            QCOMPARE(QCoreApplication::translate(m.context.toUtf8(), m.source.toUtf8(), nullptr, n), expected);
        }
    }
    QCOMPARE(QCoreApplication::translate("PstFolderItem", " (%n item(s))", nullptr, 3), QStringLiteral(" (3 items)"));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
