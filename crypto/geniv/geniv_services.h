// The work queue as the IV generators use it.
#pragma once

#include <kernel/work_queue.h>

namespace kernel {

namespace geniv_services {

// Null when the queue cannot be made.
inline workqueue_struct *
make_queue(const char *name, unsigned int flags, int max_active)
{
	return alloc_workqueue("%s", flags, max_active, name);
}

inline bool
queue(workqueue_struct *wq, work_struct *work)
{
	return wq && queue_work(wq, work);
}

} // namespace geniv_services

} // namespace kernel
