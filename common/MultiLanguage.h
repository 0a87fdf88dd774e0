#pragma once
// The program's two translators (its own texts and Qt's) and the switch of
// the user-interface language. The interface starts in English: the English
// catalogue (the plural forms of texts with a count) is loaded at creation;
// nothing applies a stored language at start-up.
//
// The catalogues hold the host's and the module's texts and lie beside the
// program: <program dir>/../share/marrowin/translations/marrowin_<code>.qm;
// Qt's own are Qt's qt_<code>.qm. The host and the module each create their
// instance; translators installed later are asked first, so the host's,
// made after the module is loaded, decide.

#include <QObject>

class QTranslator;

class MultiLanguage : public QObject {
    Q_OBJECT
public:
    // Created on first use; installs both translators with English loaded.
    static MultiLanguage* instance();

    // 2 fr, 3 pt, 4 it, 5 de, 6 es, 7 ja; 1 and any other value English.
    // The caller stores the index with AppConfig::setLanguage.
    void setLanguage(int index);

    static QString languageCode(int index);
    static int localizationCode(int index);
    static QString translationsDirectory();

signals:
    void languageChanged();

private:
    MultiLanguage();
    // A file that cannot be loaded leaves its translator empty.
    void loadCatalogues(const QString& code);

    QTranslator* programTranslator = nullptr;
    QTranslator* qtTranslator = nullptr;
};
