/*
 * Keeps the user's preferences in one QSettings store named by the application's organisation and
 * application names. Each getter syncs first and returns a default when its key is absent. Each
 * setter writes its key and syncs at once, mostly through write(). setWindowState writes both of
 * its keys before a single sync.
 */
#include "common/AppConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

AppConfig* AppConfig::instance()
{
    // The local static is built only once, even when the first calls race. It is never destroyed,
    // so values reach disk only through the explicit sync() calls.
    static AppConfig* config = new AppConfig;
    return config;
}

AppConfig::AppConfig()
    : settings(new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                             QCoreApplication::organizationName(), QCoreApplication::applicationName(), this))
{
    // With fallbacks off, reads look only at this user's store for this application, never at
    // organisation-wide or system-wide values.
    settings->setFallbacksEnabled(false);
}

void AppConfig::write(const QString& key, const QVariant& value)
{
    settings->setValue(key, value);
    // sync() stores the value now and also reloads whatever the other instance has written
    // meanwhile.
    settings->sync();
}

// Reads go through sync() too, so a value the other instance wrote is seen.
int AppConfig::language() const
{
    settings->sync();
    return settings->value(QStringLiteral("language"), 1).toInt();
}

void AppConfig::setLanguage(int index) { write(QStringLiteral("language"), index); }

QString AppConfig::lastOpenPath() const
{
    settings->sync();
    return settings->value(QStringLiteral("LastOpenPath"), QDir::homePath()).toString();
}

void AppConfig::setLastOpenPath(const QString& path) { write(QStringLiteral("LastOpenPath"), path); }

QString AppConfig::lastSavePath() const
{
    settings->sync();
    return settings->value(QStringLiteral("LastSavePath"), QDir::homePath()).toString();
}

void AppConfig::setLastSavePath(const QString& path) { write(QStringLiteral("LastSavePath"), path); }

int AppConfig::pstSearchField() const
{
    settings->sync();
    return settings->value(QStringLiteral("pstSearchField"), 0).toInt();
}

void AppConfig::setPstSearchField(int field) { write(QStringLiteral("pstSearchField"), field); }

QRect AppConfig::windowGeometry() const
{
    settings->sync();
    // No default is given here, so a missing key yields a null, invalid QRect.
    return settings->value(QStringLiteral("windowGeometry")).toRect();
}

bool AppConfig::windowMaximized() const
{
    settings->sync();
    return settings->value(QStringLiteral("windowMaximized"), false).toBool();
}

void AppConfig::setWindowState(const QRect& normalGeometry, bool maximized)
{
    // Both keys are set before the single sync, so they are stored together.
    settings->setValue(QStringLiteral("windowGeometry"), normalGeometry);
    settings->setValue(QStringLiteral("windowMaximized"), maximized);
    settings->sync();
}
