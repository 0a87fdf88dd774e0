#pragma once
// marrowin-cli convert: the export pipeline on the command line, with a
// progress bar per format and a summary per file; several files go into one
// subdirectory each, with a total after their summaries.

#include "sorrel/export/ExportManager.h"
#include "sorrel/folders/PstFolderItem.h"

#include <QMap>

#include <QString>
#include <QStringList>

struct ConvertOptions {
    QStringList files;  // at least one
    QString outputDirectory;
    QStringList formats;  // known keys only, in the order given
    QString folder;       // empty: the whole file
    bool keepEmptyFolders = false;
    bool help = false;
};

// Exit codes of convert besides 0 (all converted), 1 (cannot open) and 2 (usage).
inline constexpr int kExitSomeFailed = 3;
inline constexpr int kExitInterrupted = 130;

extern const char* const kConvertHelp;

// The arguments after "convert"; false with a message for wrong usage.
bool parseConvertArguments(const QStringList& args, ConvertOptions* options, QString* error);

// The directory each file of options converts into, in their order: the
// output directory itself for one file; for several, a subdirectory each
// named after the file (without its extension), "_1", "_2"... added where
// two files share a name or a name is taken by something not a directory.
QStringList convertDirectories(const ConvertOptions& options);

// What the conversions of several files add up to.
struct ConvertTotals {
    int files = 0;
    int notOpened = 0;  // files that could not be opened, folder not found or directory not made
    QMap<QString, ExportManager::FormatResult> results;
    int damaged = 0;
    int status = 0;     // the worst exit code so far
};

// The worse of two exit codes: interrupted, then cannot open, then some
// items failed, then all converted.
int worseStatus(int a, int b);

// Converts root into outputDirectory, prints its summary, adds it to totals
// and returns the exit code.
int runConvert(const PstFolderItemPtr& root, const QString& outputDirectory, const ConvertOptions& options,
               ConvertTotals* totals);

// "Total of N files: ..." after the summaries of several files.
void printConvertTotal(const ConvertTotals& totals, const QStringList& formats);
