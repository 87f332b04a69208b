// Services the IV generators need of other subsystems that may not be linked into the
// kernel yet: bottom-half exclusion and the work queue. Each is referenced weakly; the
// wrappers say what happens without it, and none pretends work ran.
#pragma once

#include <kernel/bottom_half.h>
#include <kernel/work_queue.h>

namespace kernel {

[[gnu::weak]] void local_bh_disable();
[[gnu::weak]] void local_bh_enable();
[[gnu::weak]] workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags,
						int max_active, ...);
[[gnu::weak]] bool queue_work(workqueue_struct *wq, work_struct *work);

namespace geniv_services {

// Without softirqs no bottom half can run, so there is nobody to hold off.
inline void
bh_disable()
{
	if (local_bh_disable)
		local_bh_disable();
}

inline void
bh_enable()
{
	if (local_bh_enable)
		local_bh_enable();
}

// Null without the work-queue subsystem: then no queue exists to run work on.
inline workqueue_struct *
make_queue(const char *name, unsigned int flags, int max_active)
{
	if (!alloc_workqueue)
		return nullptr;
	return alloc_workqueue("%s", flags, max_active, name);
}

// A queue exists only when the subsystem is linked, so queue_work is then present too.
inline bool
queue(workqueue_struct *wq, work_struct *work)
{
	return queue_work && wq && queue_work(wq, work);
}

} // namespace geniv_services

} // namespace kernel
