// The job runner. Until rendering is wired in, a request is taken and does nothing.
#include "app/job_runner.h"

void runRequest(const QStringList& fields, QStringList jobSettings)
{
    Q_UNUSED(fields);
    Q_UNUSED(jobSettings);
}
