#include "sorrel/views/PstItemActions.h"

#include "common/AppConfig.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "sorrel/export/ExportNaming.h"
#include "sorrel/export/writers/MailWriter.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstTextDecoding.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

struct Tr {
    Q_DECLARE_TR_FUNCTIONS(PstItemActions)
};

using Items = QList<std::shared_ptr<PstItem>>;

bool isMail(const std::shared_ptr<PstItem>& item)
{
    return item && item->kind() == PstItemKind::Mail;
}

// "<subject>.eml" as one path component of dir; "_2", "_3", ... before the
// extension while a file of that name is there.
QString freeEmlPath(const QDir& dir, const QString& subject)
{
    const QString base = exportnaming::folderName(subject.trimmed());
    const QString ext = QStringLiteral(".eml");
    QString name = exportnaming::fitName(base, QString(), ext);
    for (int n = 2; dir.exists(name); ++n)
        name = exportnaming::fitName(base, QStringLiteral("_%1").arg(n), ext);
    return dir.filePath(name);
}

void showHeaders(const PstItem& item, QWidget* parent)
{
    const QString headers = PstItemActions::internetHeaders(item);
    if (headers.isEmpty()) {
        QMessageBox::information(parent, Tr::tr("Internet Headers"), Tr::tr("This message has no Internet headers."));
        return;
    }
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(Tr::tr("Internet Headers"));
    dialog->resize(640, 420);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(headers, dialog);
    text->setObjectName(QStringLiteral("headersText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

void saveAsEml(const Items& mails, QWidget* parent)
{
    AppConfig* config = AppConfig::instance();
    if (mails.size() == 1) {
        const QString proposed = freeEmlPath(QDir(config->lastSavePath()), mails.first()->subject());
        const QString chosen = QFileDialog::getSaveFileName(parent, Tr::tr("Save as .eml"), proposed,
                                                            Tr::tr("Mail files (*.eml)"));
        if (chosen.isEmpty())
            return;
        config->setLastSavePath(QFileInfo(chosen).absolutePath());
        if (PstItemActions::saveMailAsEml(*mails.first(), chosen))
            Platform::revealInFileManager(chosen);
        else
            QMessageBox::warning(parent, Tr::tr("Save as .eml"), Tr::tr("The mail could not be saved to %1.").arg(chosen));
        return;
    }
    const QString dir = QFileDialog::getExistingDirectory(parent, Tr::tr("Select a folder for the mails"),
                                                          config->lastSavePath(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    config->setLastSavePath(dir);
    const PstItemActions::SaveReport report = PstItemActions::saveMailsTo(mails, dir);
    if (!report.failed.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, Tr::tr("Save as .eml"),
                        Tr::tr("%n mail(s) could not be saved.", nullptr, int(report.failed.size())), QMessageBox::Ok,
                        parent);
        box.setDetailedText(report.failed.join(QLatin1Char('\n')));
        box.exec();
    }
    if (!report.written.isEmpty())
        Platform::revealInFileManager(dir);
}

} // namespace

namespace PstItemActions {

bool saveMailAsEml(const PstItem& item, const QString& path)
{
    if (item.kind() != PstItemKind::Mail)
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = false;
    item.parseAgain([&](const PstLock&, pst_file* pf, pst_item* parsed) {
        written = mailwriter::writeMail(&file, pf, parsed);
    });
    if (!written) {
        file.cancelWriting();
        file.commit();  // drops what was written
        mw::logWarning(QStringLiteral("Saving a mail as .eml failed: %1").arg(path));
        return false;
    }
    return file.commit();
}

SaveReport saveMailsTo(const Items& items, const QString& dir)
{
    SaveReport report;
    const QDir target(dir);
    for (const std::shared_ptr<PstItem>& item : items) {
        if (!isMail(item))
            continue;
        const QString path = freeEmlPath(target, item->subject());
        if (saveMailAsEml(*item, path))
            report.written << QFileInfo(path).fileName();
        else
            report.failed << item->subject();
    }
    mw::logInfo(QStringLiteral("Saved %1 mails as .eml, %2 failed.").arg(report.written.size()).arg(report.failed.size()));
    return report;
}

QString internetHeaders(const PstItem& item)
{
    QString headers;
    item.parseAgain([&](const PstLock&, pst_file*, pst_item* parsed) {
        if (parsed->email)
            headers = decodeText(parsed, parsed->email->header).trimmed();
    });
    return headers;
}

QString copyText(const Items& items)
{
    QStringList lines;
    for (const std::shared_ptr<PstItem>& item : items) {
        if (!item)
            continue;
        const qint64 when = isMail(item) ? item->date(PstKey::SentDate) : item->sortTime();
        QString line = QStringList{item->subject(), item->title(), optionalDateText(when, kDetailDateFormat)}.join(
            QLatin1Char('\t'));
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QMenu* itemMenu(const Items& items, QWidget* parent, const std::function<void(const Items&)>& print)
{
    auto* menu = new QMenu(parent);
    Items mails;
    for (const auto& item : items)
        if (isMail(item))
            mails << item;
    QAction* save = menu->addAction(Tr::tr("Save as .eml..."));
    save->setObjectName(QStringLiteral("saveEml"));
    save->setEnabled(!mails.isEmpty());
    QObject::connect(save, &QAction::triggered, menu, [mails, parent] { saveAsEml(mails, parent); });
    QAction* headers = menu->addAction(Tr::tr("View Internet Headers"));
    headers->setObjectName(QStringLiteral("viewHeaders"));
    headers->setEnabled(items.size() == 1 && mails.size() == 1);
    QObject::connect(headers, &QAction::triggered, menu, [mails, parent] { showHeaders(*mails.first(), parent); });
    menu->addSeparator();
    QAction* copy = menu->addAction(Tr::tr("Copy"));
    copy->setObjectName(QStringLiteral("copy"));
    QObject::connect(copy, &QAction::triggered, menu,
                     [items] { QApplication::clipboard()->setText(copyText(items)); });
    QAction* printAct = menu->addAction(Tr::tr("Print..."));
    printAct->setObjectName(QStringLiteral("print"));
    // One item a job for now: several in one job come with the printer's
    // own support for it.
    printAct->setEnabled(bool(print) && items.size() == 1);
    QObject::connect(printAct, &QAction::triggered, menu, [items, print] { print(items); });
    return menu;
}

} // namespace PstItemActions
