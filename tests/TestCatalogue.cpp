// Linked into every test: the English catalogue the program loads at start
// (MultiLanguage), so texts with a count read as the user reads them
// ("1 item", "3 items"). A translator of its own, named "testCatalogue", so
// that a test can take it away again.
#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

namespace {

void loadTestCatalogue()
{
    auto* catalogue = new QTranslator(QCoreApplication::instance());
    catalogue->setObjectName(QStringLiteral("testCatalogue"));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/marrowin/translations");
    if (catalogue->load(QStringLiteral("marrowin_en.qm"), QDir::cleanPath(dir)))
        QCoreApplication::installTranslator(catalogue);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(loadTestCatalogue)
