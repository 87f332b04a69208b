// epoll's nested-call registers: each call through an instance into another (a loop check,
// a ready scan, a wake-up forwarded to an instance's pollers) records (context, cookie), so
// that a call that meets its own cookie again, or goes deeper than the limit, is refused
// instead of recursing for ever through instances that watch each other.
#include <kernel/irq/irqflags.h>
#include <uapi/fs/poll.h>
#include "eventpoll_internal.h"

namespace kernel {

mutex epmutex = {};
nested_calls poll_loop_ncalls = {{&poll_loop_ncalls.in_progress, &poll_loop_ncalls.in_progress}};
nested_calls poll_safewake_ncalls = {
	{&poll_safewake_ncalls.in_progress, &poll_safewake_ncalls.in_progress}};
nested_calls poll_readywalk_ncalls = {
	{&poll_readywalk_ncalls.in_progress, &poll_readywalk_ncalls.in_progress}};

int
ep_call_nested(nested_calls *ncalls, int max_nests, int (*fn)(void *, void *, int),
	       void *priv, void *cookie, const void *ctx)
{
	int depth = 0;
	nested_call self;
	{
		irq_guard guard;
		nested_call *call;
		list_for_each_entry(call, &ncalls->in_progress, link) {
			if (call->ctx != ctx)
				continue;
			if (call->cookie == cookie || ++depth > max_nests)
				return -1;
		}
		self.cookie = cookie;
		self.ctx = ctx;
		list_add(&self.link, &ncalls->in_progress);
	}
	const int ret = fn(priv, cookie, depth);
	irq_guard guard;
	list_del(&self.link);
	return ret;
}

namespace {

int
ep_poll_wakeup_proc(void *, void *cookie, int)
{
	__wake_up(static_cast<wait_queue_head *>(cookie), TASK_NORMAL, 1,
		  reinterpret_cast<void *>(uintptr_t(POLLIN)));
	return 0;
}

} // namespace

void
ep_poll_safewake(wait_queue_head *wq)
{
	(void)ep_call_nested(&poll_safewake_ncalls, EP_MAX_NESTS, ep_poll_wakeup_proc, nullptr,
			     wq, nullptr);
}

} // namespace kernel
