// Services the IV generators need of other subsystems: bottom-half exclusion and the work
// queue. Work queues are always linked in; bottom-half exclusion is referenced weakly
// because the portable build of this code (the host tests) has no softirqs, and then there
// is nobody to hold off.
#pragma once

#include <kernel/bottom_half.h>
#include <kernel/work_queue.h>

namespace kernel {

[[gnu::weak]] void local_bh_disable();
[[gnu::weak]] void local_bh_enable();

namespace geniv_services {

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
