/*
 * Finds document plug-ins as shared libraries in a fixed list of directories, loads each one once,
 * and maps file suffixes to the page or widget interface it offers. loadPlugins walks
 * searchDirectories, keeps only .so files and hands each to loadPlugin, which holds on to every
 * QPluginLoader that succeeds in loaders until the manager is destroyed. Every query reads the two
 * maps pageBySuffix and widgetBySuffix. These include the open-dialog filter, the canOpen checks
 * and widget creation. Their keys are lower-case suffixes with a leading dot. Queries answer only
 * from what has been loaded, so loadPlugins has to run before them.
 */
#include "host/plugin/DocumentPluginManager.h"

#include "common/DocumentPlugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

#include <algorithm>

DocumentPluginManager::DocumentPluginManager(QObject* parent) : QObject(parent) {}

DocumentPluginManager::~DocumentPluginManager() { qDeleteAll(loaders); }

QString DocumentPluginManager::normalizeSuffix(const QString& suffix)
{
    // Example: " PDF " becomes ".pdf" and ".Xps" becomes ".xps"; an empty or all-blank suffix
    // stays empty, and callers treat that as no suffix.
    QString s = suffix.trimmed().toLower();
    if (!s.isEmpty() && !s.startsWith(QLatin1Char('.')))
        s.prepend(QLatin1Char('.'));
    return s;
}

QString DocumentPluginManager::suffixOfFile(const QString& path)
{
    // QFileInfo::suffix is the text after the last dot, so "a.tar.gz" gives ".gz" and a name with
    // no dot gives an empty string, which matches no plug-in.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

QStringList DocumentPluginManager::searchDirectories()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString workDir = QDir::currentPath();
    QStringList dirs = {
        programDir + QStringLiteral("/PlugIns/document"),
        programDir + QStringLiteral("/../PlugIns/document"),
        programDir + QStringLiteral("/plugins"),
        programDir + QStringLiteral("/document_plugins"),
    };
    // One directory per module of the product family, the PST module fourth.
    for (const char* module : {"/pdf", "/djvu", "/xps", "/sorrel", "/wpd"})
        dirs.append(workDir + QLatin1String(module));
    // An installed program's: the plug-ins are private to the program, in
    // its library directory (bin/../lib/<multiarch>/marrowin/plugins).
    dirs.append(programDir + QLatin1Char('/') + QLatin1String(MARROWIN_INSTALLED_PLUGIN_DIR));
    // cleanPath folds "..", so "<bin>/../PlugIns/document" becomes a plain absolute path; the
    // order of the list is the load order, and a later directory wins a suffix both directories
    // claim.
    for (QString& dir : dirs)
        dir = QDir::cleanPath(QDir(dir).absolutePath());
    return dirs;
}

bool DocumentPluginManager::isPluginFileName(const QString& fileName)
{
    // Only a final ".so" counts, in any case: "libx.so" passes, while a versioned name such as
    // "libx.so.1" has suffix "1" and is skipped.
    return QFileInfo(fileName).suffix().compare(QLatin1String("so"), Qt::CaseInsensitive) == 0;
}

void DocumentPluginManager::loadPlugins()
{
    for (const QString& dirPath : searchDirectories()) {
        const QDir dir(dirPath);
        if (!dir.exists())
            continue;
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Files)) {
            if (isPluginFileName(entry.fileName()))
                loadPlugin(entry.absoluteFilePath());
        }
    }
}

void DocumentPluginManager::loadPlugin(const QString& path)
{
    // A path whose loader is already held is skipped, so calling loadPlugins again does not load
    // the same file twice.
    for (const QPluginLoader* loader : std::as_const(loaders)) {
        if (loader->fileName() == path)
            return;
    }
    auto* loader = new QPluginLoader(path);
    // instance() loads the library and creates its root object, and returns null when either step
    // fails; errorString then says why.
    QObject* root = loader->instance();
    if (!root) {
        qWarning().noquote() << QStringLiteral("Failed to load document plugin \"%1\": %2").arg(path, loader->errorString());
        delete loader;
        return;
    }
    auto* page = qobject_cast<IDocumentPlugin*>(root);
    auto* widget = qobject_cast<IDocumentWidgetPlugin*>(root);
    // A plug-in may offer both interfaces, and it is then registered in both maps under its own
    // lists of suffixes.
    if (!page && !widget) {
        qWarning().noquote() << QStringLiteral("Ignored document plugin \"%1\": unsupported plugin interface").arg(path);
        // Unloaded explicitly, since deleting a QPluginLoader alone leaves its library loaded.
        loader->unload();
        delete loader;
        return;
    }
    // A later plug-in claiming the same suffix replaces the earlier one.
    // Blank entries would match every file in the dialog filter; skip them.
    if (page) {
        for (const QString& suffix : page->supportedExtensions()) {
            if (const QString s = normalizeSuffix(suffix); !s.isEmpty())
                pageBySuffix.insert(s, page);
        }
    }
    if (widget) {
        for (const QString& suffix : widget->supportedExtensions()) {
            if (const QString s = normalizeSuffix(suffix); !s.isEmpty())
                widgetBySuffix.insert(s, widget);
        }
    }
    // Only loaders whose plug-in was accepted are kept, so loaders lists exactly the libraries the
    // maps point into.
    loaders.append(loader);
}

QStringList DocumentPluginManager::allSupportedExtensions() const
{
    // The union of both maps without duplicates, sorted: {".pdf"} and {".djvu", ".pdf"} give
    // ".djvu", ".pdf".
    QStringList all = pageBySuffix.keys();
    for (const QString& suffix : widgetBySuffix.keys()) {
        if (!all.contains(suffix))
            all.append(suffix);
    }
    std::sort(all.begin(), all.end());
    return all;
}

QString DocumentPluginManager::openFileFilter() const
{
    QStringList patterns;
    for (const QString& suffix : allSupportedExtensions())
        patterns.append(QLatin1Char('*') + suffix);
    // For ".djvu" and ".pdf" this gives "Supported Documents (*.djvu *.pdf);;All Files (*)", two
    // entries in the file dialog.
    return tr("Supported Documents (%1)").arg(patterns.join(QLatin1Char(' '))) + QStringLiteral(";;")
           + tr("All Files (*)");
}

bool DocumentPluginManager::canOpenExtension(const QString& suffix) const
{
    const QString s = normalizeSuffix(suffix);
    // Accepts the suffix in the same forms normalizeSuffix does, so "PDF", ".pdf" and " pdf " all
    // match the key ".pdf".
    return !s.isEmpty() && (pageBySuffix.contains(s) || widgetBySuffix.contains(s));
}

bool DocumentPluginManager::canOpenFile(const QString& path) const
{
    const QString s = suffixOfFile(path);
    return !s.isEmpty() && (pageBySuffix.contains(s) || widgetBySuffix.contains(s));
}

bool DocumentPluginManager::hasWidgetPluginForFile(const QString& path) const
{
    return widgetPluginForFile(path) != nullptr;
}

IDocumentWidgetPlugin* DocumentPluginManager::widgetPluginForFile(const QString& path) const
{
    const QString s = suffixOfFile(path);
    // value() gives null for a suffix no widget plug-in claims, which createWidgetForFile passes
    // on as a null widget.
    return s.isEmpty() ? nullptr : widgetBySuffix.value(s);
}

QWidget* DocumentPluginManager::createWidgetForFile(const QString& path, QWidget* parent, IDocumentWidgetHost* host,
                                                    QString* errorMessage)
{
    IDocumentWidgetPlugin* plugin = widgetPluginForFile(path);
    return plugin ? plugin->createWidget(path, parent, host, errorMessage) : nullptr;
}

QWidget* DocumentPluginManager::createWidgetForExtension(const QString& suffix, QWidget* parent,
                                                         IDocumentWidgetHost* host, QString* errorMessage)
{
    IDocumentWidgetPlugin* plugin = widgetBySuffix.value(normalizeSuffix(suffix));
    // The plug-in gets an empty path, so it creates its widget without a file to open.
    return plugin ? plugin->createWidget(QString(), parent, host, errorMessage) : nullptr;
}
