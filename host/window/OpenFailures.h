#pragma once
// Documents that could not be opened, told to the user in one box per run of
// opening: every file with its reason ("no such file", "not an Outlook data
// file", ...). Files that no longer exist and are still in Recent Files are
// offered for removal from that list.

#include <QList>
#include <QString>

class QWidget;

struct OpenFailure {
    QString path;   // absolute
    QString reason; // translated, lower case, without a full stop
};

namespace OpenFailures {

// Why the file system refuses path before any module sees it: "no such
// file", "not a file", "permission denied"; empty when it can be read.
QString fileProblem(const QString& path);
// The reason for a file that does not exist (compared to offer removal).
QString noSuchFile();

// "%n file(s) could not be opened." and one line per file: native path,
// colon, reason.
QString text(int count);
QString details(const QList<OpenFailure>& failures);

// Runs the box modally over parent (the "Open Failed" warning). When some
// failures are missing files listed in Recent Files, a button removes them
// from the list.
void showBox(QWidget* parent, const QList<OpenFailure>& failures);

} // namespace OpenFailures
