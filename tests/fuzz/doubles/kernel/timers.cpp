// Timers never fire by themselves: a pending timer sits in a list that a fuzzer runs with
// fuzz::run_timers, as the timer softirq would once the time came.
#include <kernel/time/timer.h>

#include <cstdlib>

#include "fuzz.h"

namespace {

constexpr int max_pending = 4096;
kernel::wheel_timer *pending[max_pending];
int pending_count;

int
find(const kernel::wheel_timer *timer)
{
	for (int i = 0; i < pending_count; i++)
		if (pending[i] == timer)
			return i;
	return -1;
}

void
unlink(int i)
{
	pending[i]->entry.next = nullptr;
	pending[i] = pending[--pending_count];
}

} // namespace

namespace fuzz {

int
run_timers()
{
	int ran = 0;
	while (pending_count) {
		kernel::wheel_timer *timer = pending[0];
		unlink(0);
		timer->function(timer->data);
		ran++;
	}
	return ran;
}

int
run_timers_once()
{
	kernel::wheel_timer *due[max_pending];
	const int n = pending_count;
	for (int i = 0; i < n; i++)
		due[i] = pending[i];
	int ran = 0;
	for (int i = 0; i < n; i++) {
		const int at = find(due[i]);
		if (at < 0)
			continue;	// deleted by one that ran before it
		unlink(at);
		due[i]->function(due[i]->data);
		ran++;
	}
	return ran;
}

int
timers_pending()
{
	return pending_count;
}

} // namespace fuzz

namespace kernel {

void
init_timer_key(wheel_timer *timer, unsigned, const char *, void *)
{
	timer->entry.next = nullptr;
	timer->entry.prev = nullptr;
	timer->base = 4;
	timer->slack = -1;
}

int
mod_timer(wheel_timer *timer, unsigned long expires)
{
	timer->expires = expires;
	if (find(timer) >= 0)
		return 1;
	if (pending_count == max_pending)
		std::abort();
	pending[pending_count++] = timer;
	timer->entry.next = &timer->entry;
	return 0;
}

int
del_timer(wheel_timer *timer)
{
	const int i = find(timer);
	if (i < 0)
		return 0;
	unlink(i);
	return 1;
}

// Nothing runs a timer concurrently: deleting is enough.
int
try_to_del_timer_sync(wheel_timer *timer)
{
	return del_timer(timer);
}

} // namespace kernel
