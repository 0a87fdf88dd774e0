/*
 * Runs one export item in two halves: prepare parses the item under the library lock and has its
 * strategy make the output, and write hands that output to writeOutput and reports progress.
 */
#include "sorrel/export/ExportTask.h"

#include "common/Log.h"
#include "sorrel/export/ProgressReporter.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QMetaObject>

ExportTask::ExportTask(Job job) : m_job(std::move(job)) {}

void ExportTask::prepare()
{
    // Skipped work leaves m_output not ready, so write returns false.
    if (m_job.cancel.isCancelled() || !m_job.strategy)
        return;
    const PstLock lock;
    pst_file* pf = m_job.document.get();
    // A damaged item gives no libpst item; the strategy counts it as failed.
    const PstParsedItem item = pf ? pstParseItemChecked(lock, pf, m_job.descriptorId) : PstParsedItem();
    const PstNodeRef node = pf ? pstNodeRef(pstFindNode(lock, pf, m_job.descriptorId)) : PstNodeRef();
    m_output = m_job.strategy->prepareItem(lock, pf, item.get(), node, m_job.target, m_job.cancel);
}

bool ExportTask::write(int done)
{
    const bool ok = m_job.strategy && m_job.strategy->writeOutput(m_output);
    // Frees the item's bytes right after writing.
    m_output = {};
    reportProgress(done);
    return ok;
}

void ExportTask::reportProgress(int done)
{
    // For example, a total of 250 gives a step of 2, so progress goes out on every second item and
    // on the last one; totals under 200 give a step of 1.
    const int step = qMax(1, m_job.total / 100);
    if (done % step != 0 && done != m_job.total)
        return;
    mw::logInfo(QStringLiteral("step : %1 progress % step %2").arg(step).arg(done % step));
    if (m_job.reporter)
        QMetaObject::invokeMethod(m_job.reporter, "onProgress", Qt::QueuedConnection, Q_ARG(int, done));
}
