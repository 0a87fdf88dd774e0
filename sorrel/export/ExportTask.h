#pragma once
// One item of an export, in two halves. prepare(), on the walk: parses the
// item from its descriptor and has its format's strategy make its output,
// under the library lock. write(), on the export's file writer: writes that
// output outside the lock and reports the format's running count to its
// progress reporter (at most about a hundred times per format).

#include "sorrel/export/ExportStrategy.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/threads/CancelToken.h"

#include <QString>

#include <memory>

class ProgressReporter;

class ExportTask {
public:
    struct Job {
        QString format;        // the selection key: "eml", "vcf", "ics", "txt", "ics2", "mbox"
        int total = 0;         // items of the format found by the pre-scan
        PstFileHandle document;
        uint64_t descriptorId = 0;
        std::shared_ptr<ExportStrategy> strategy;
        QString target;        // directory, or mailbox file
        ProgressReporter* reporter = nullptr;  // owned by the manager, which outlives its tasks
        CancelToken cancel;
    };

    explicit ExportTask(Job job);
    const QString& format() const { return m_job.format; }

    // Takes the library lock itself.
    void prepare();
    // The bytes of output prepare() made.
    qint64 size() const { return m_output.bytes.size(); }
    // Whether the item was written. done: the format's items handled so
    // far, this one included. Lets the output go.
    bool write(int done);

private:
    void reportProgress(int done);

    Job m_job;
    ExportOutput m_output;
};
