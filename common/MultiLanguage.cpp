/*
 * Maps language indices to catalogue codes and localisation codes through a fixed table. The
 * single instance creates both translators, loads English into them and installs them. setLanguage
 * reloads both catalogues and emits languageChanged. It then passes the localisation code to the
 * shared localisation manager when one exists.
 */
#include "common/MultiLanguage.h"

#include <Corbelin/SupportFoundation.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

struct Language {
    int index;
    const char* code;
    int localizationCode;
};

// Each entry holds an index, a catalogue code and a localisation code that follows a different
// order. For example, index 7 gives "ja" and 1.
constexpr Language kLanguages[] = {
    {1, "en", 0}, {2, "fr", 2}, {3, "pt", 6}, {4, "it", 4}, {5, "de", 3}, {6, "es", 5}, {7, "ja", 1},
};

const Language& languageFor(int index)
{
    for (const Language& l : kLanguages) {
        if (l.index == index)
            return l;
    }
    // Any unknown index, such as 0 or 9, falls back to the first entry: "en" with localisation
    // code 0.
    return kLanguages[0];
}

} // namespace

MultiLanguage* MultiLanguage::instance()
{
    static MultiLanguage* languages = new MultiLanguage;
    return languages;
}

MultiLanguage::MultiLanguage()
    : programTranslator(new QTranslator(this)), qtTranslator(new QTranslator(this))
{
    loadCatalogues(languageCode(1));
    QCoreApplication::installTranslator(programTranslator);
    QCoreApplication::installTranslator(qtTranslator);
}

QString MultiLanguage::translationsDirectory()
{
    // cleanPath resolves the "..": a program in /opt/app/bin gets
    // /opt/app/share/marrowin/translations.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/marrowin/translations"));
}

void MultiLanguage::loadCatalogues(const QString& code)
{
    // load() discards the previous translation first.
    (void)programTranslator->load(QStringLiteral("marrowin_%1.qm").arg(code), translationsDirectory());
    (void)qtTranslator->load(QStringLiteral("qt_%1.qm").arg(code), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString MultiLanguage::languageCode(int index) { return QString::fromLatin1(languageFor(index).code); }

int MultiLanguage::localizationCode(int index) { return languageFor(index).localizationCode; }

void MultiLanguage::setLanguage(int index)
{
    loadCatalogues(languageCode(index));
    // Emitted only after both catalogues are reloaded, so listeners that re-translate see the new
    // texts.
    emit languageChanged();
    // When no shared manager exists, the null result skips this step.
    if (auto mgr = Corbelin::ILocalizationMgr::SharedLocalizationMgr())
        mgr->SetLanguage(localizationCode(index));
}
