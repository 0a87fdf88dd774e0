#include "sorrel/export/ExportTask.h"

#include "common/Log.h"
#include "sorrel/export/ProgressReporter.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QMetaObject>

ExportTask::ExportTask(Job job) : m_job(std::move(job))
{
    setAutoDelete(true);
}

void ExportTask::run()
{
    if (m_job.cancel.isCancelled() || !m_job.strategy) {
        emit taskFinished(m_job.format, false);
        return;
    }
    bool ok = false;
    int done = 0;
    {
        const PstLock lock;
        pst_file* pf = m_job.document.get();
        // A damaged item gives no libpst item; the strategy counts it as failed.
        const PstParsedItem item = pf ? pstParseItemChecked(lock, pf, m_job.descriptorId) : PstParsedItem();
        ok = m_job.strategy->exportItem(lock, pf, item.get(), m_job.target, m_job.cancel);
        done = m_job.strategy->count();
    }
    reportProgress(done);
    emit taskFinished(m_job.format, ok);
}

void ExportTask::reportProgress(int done)
{
    const int step = qMax(1, m_job.total / 100);
    if (done % step != 0 && done != m_job.total)
        return;
    mw::logInfo(QStringLiteral("step : %1 progress % step %2").arg(step).arg(done % step));
    if (m_job.reporter)
        QMetaObject::invokeMethod(m_job.reporter, "onProgress", Qt::QueuedConnection, Q_ARG(int, done));
}
