#pragma once
// The contract between the host and its document plug-ins. Host and plug-in
// are separate binaries compiled against this one header, so the order of the
// virtual operations below must never change.

#include <QObject>
#include <QStringList>

class QWidget;

// What the host offers a module widget for its whole life. All calls happen
// on the GUI thread.
class IDocumentWidgetHost {
public:
    virtual ~IDocumentWidgetHost() = default;
    // The product's temporary directory (home + ".../Marrowin/Temp").
    virtual QString temporaryDirectory() const = 0;
    // Shows text in the host's status bar on behalf of owner, replacing
    // owner's earlier text.
    virtual void showStatusMessage(QObject* owner, const QString& text) = 0;
    // Withdraws owner's text; the previous owner's text shows again.
    virtual void clearStatusMessage(QObject* owner) = 0;
};

// A plug-in for page-based documents. The host registers its suffixes but
// opens documents through widget plug-ins only.
class IDocumentPlugin {
public:
    virtual ~IDocumentPlugin() = default;
    virtual QStringList supportedExtensions() const = 0;
};

// A plug-in that supplies a whole widget for its documents.
//
// The widget is reached by name only (Qt's meta-object system):
// - signals fileAccessRequested(QString), fileOpened(QString),
//   fileClosed(QString), fileOpenFailed(QString), each with the document's
//   path; the host adds an opened document to its recent files;
// - the invokable slot openFile(QString) opens one more document.
// Optional, used when present:
// - signal fileOpenFailedWithReason(QString path, QString reason), emitted
//   with fileOpenFailed; the reason is for the user, lower case without a
//   full stop ("damaged header"). A widget whose signal is connected leaves
//   telling the user to the host;
// - property opening (bool) with signal openingChanged(bool): the widget is
//   opening documents in the background; the host names all failures of
//   one run of opening in one box after it turned false;
// - slot closeCurrentFile(): closes the document the user is on (Ctrl+W).
// Keys the host leaves to the widget: Ctrl+F, Esc, Ctrl+P, Ctrl+E.
class IDocumentWidgetPlugin {
public:
    virtual ~IDocumentWidgetPlugin() = default;
    // Suffixes in any case, with or without the leading dot; the host
    // normalises them.
    virtual QStringList supportedExtensions() const = 0;
    // Makes a widget, opening filePath at once unless it is empty. The caller
    // owns the result. On failure returns null and may set *errorMessage.
    virtual QWidget* createWidget(const QString& filePath, QWidget* parent, IDocumentWidgetHost* host,
                                  QString* errorMessage) = 0;
    // Kept for binary compatibility; the host never asks. Plug-ins answer false.
    virtual bool reservedQuery() const = 0;
    // Whether page bookmarks are offered for this document.
    virtual bool supportsBookmarks(const QString& filePath) const = 0;
};

#define IDocumentPlugin_iid "com.example.reader.IDocumentPlugin/1.1"
#define IDocumentWidgetPlugin_iid "com.example.reader.IDocumentWidgetPlugin/1.0"

Q_DECLARE_INTERFACE(IDocumentPlugin, IDocumentPlugin_iid)
Q_DECLARE_INTERFACE(IDocumentWidgetPlugin, IDocumentWidgetPlugin_iid)
