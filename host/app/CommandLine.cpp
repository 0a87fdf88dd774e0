/*
 * Turns the program's arguments into one request and a list of files, and supplies the help and
 * version texts printed for those requests. parse walks the arguments once, collecting file paths
 * and noting flags, then picks the request by precedence.
 */
#include "host/app/CommandLine.h"

#include "common/ProductProfile.h"

#include <QFileInfo>

namespace CommandLine {

Parsed parse(const QStringList& arguments)
{
    Parsed parsed;
    // Once "--" is seen, every later argument, even "--help" or "-x", is taken as a file.
    bool help = false, version = false, optionsEnded = false;
    QString unknown;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            help = true;
        } else if (!optionsEnded && argument == QLatin1String("--version")) {
            version = true;
        } else if (!optionsEnded && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            if (unknown.isEmpty())
                unknown = argument;
        } else if (!argument.isEmpty()) {
            // Empty arguments are dropped; relative paths resolve against the current directory.
            parsed.files.append(QFileInfo(argument).absoluteFilePath());
        }
    }
    // Help beats version beats error, so "--bogus --version" yields Version; files are filled in
    // whichever request wins.
    if (help) {
        parsed.request = Request::Help;
    } else if (version) {
        parsed.request = Request::Version;
    } else if (!unknown.isEmpty()) {
        parsed.request = Request::Error;
        parsed.error = QStringLiteral("Marrowin: unknown option '%1'\nTry 'Marrowin --help'.\n").arg(unknown);
    }
    return parsed;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: Marrowin [FILE...]\n"
        "       Marrowin --help | --version\n"
        "Opens Outlook data files (.pst, .ost) in the Marrowin window. When Marrowin\n"
        "is already running, the files open in its window and this start ends.\n"
        "Files that cannot be opened are named in one message, each with the reason.\n"
        "\n"
        "  -h, --help     print this summary and exit\n"
        "      --version  print the version and exit\n"
        "      --         end of options: the arguments after it are files\n"
        "\n"
        "Qt's own options (for example -platform) are accepted as well.\n"
        "See Marrowin(1); marrowin-cli(1) reads the same files on the command line.\n");
}

QString versionText() { return QStringLiteral("Marrowin %1\n").arg(QLatin1String(ProductProfile::kVersion)); }

} // namespace CommandLine
