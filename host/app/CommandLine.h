#pragma once
// The program's command line: document paths to open, --help and --version.
// Read twice: once from the raw arguments before any Qt object exists (so
// --help and --version answer without a display), and once from the
// application's arguments, from which Qt has taken its own options.

#include <QString>
#include <QStringList>

namespace CommandLine {

enum class Request {
    OpenFiles, // run the window and open `files`
    Help,      // print helpText() and exit 0
    Version,   // print versionText() and exit 0
    Error,     // print `error` and the hint to --help, exit 2
};

struct Parsed {
    Request request = Request::OpenFiles;
    // Every argument that is not an option, as an absolute path, in order;
    // missing paths too: the window tells the user about them.
    QStringList files;
    QString error;
};

// arguments[0] is the program. "--" ends the options; -h/--help and
// --version win over an unknown option anywhere before it.
Parsed parse(const QStringList& arguments);

QString helpText();
QString versionText();

} // namespace CommandLine
