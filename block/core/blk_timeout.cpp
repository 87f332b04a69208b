// Request deadlines: one timer per queue, set for the earliest deadline of its started
// requests (rounded up to a whole second so that timers batch), and the driver's answer
// for a request whose deadline passed: leave it to the driver, complete it, or re-arm it.
#include "../blk.h"

#include <kernel/irq/irqflags.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

namespace kernel {

namespace {

// A timer expiring this much later than asked is left where it is.
constexpr unsigned long TIMER_SLACK = HZ / 2;
constexpr unsigned long MAX_TIMEOUT = 5 * HZ;

bool
claim(request *rq)
{
	return !(__atomic_fetch_or(&rq->atomic_bits, RQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST) &
		 RQ_ATOM_COMPLETE);
}

void
handle_timeout(request *rq)
{
	block_queue *queue = rq->queue;
	const int answer = queue->rq_timed_out ? queue->rq_timed_out(rq) : BLK_EH_RESET_TIMER;
	switch (answer) {
	case BLK_EH_HANDLED:
		__blk_complete_request(rq);
		break;
	case BLK_EH_RESET_TIMER:
		add_request_timer(rq);
		__atomic_fetch_and(&rq->atomic_bits, ~RQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST);
		break;
	case BLK_EH_NOT_HANDLED:
		break;
	default:
		printk(KERN_ERR "block: bad eh return: %d\n", answer);
		break;
	}
}

void
timeout_timer_fn(unsigned long data)
{
	auto *queue = reinterpret_cast<block_queue *>(data);
	spin_irq_guard guard(queue->lock);
	unsigned long next = 0;
	bool any = false;
	list_link *pos = queue->timed_list.next;
	while (pos != &queue->timed_list) {
		request *rq = container_of(pos, request, timeout_link);
		pos = pos->next;
		if (time_after_eq(jiffies, rq->timeout_at)) {
			list_del_init(&rq->timeout_link);
			if (claim(rq))
				handle_timeout(rq);
		} else if (!any || time_after(next, rq->timeout_at)) {
			next = rq->timeout_at;
			any = true;
		}
	}
	if (any)
		mod_timer(&queue->timeout_timer, round_jiffies_up(next));
}

} // namespace

unsigned long
clamp_request_timeout(unsigned long expiry)
{
	const unsigned long latest = round_jiffies_up(jiffies + MAX_TIMEOUT);
	return time_after(expiry, latest) ? latest : expiry;
}

void
add_request_timer(request *rq)
{
	block_queue *queue = rq->queue;
	if (queue->request_handler && !queue->rq_timed_out)
		return;
	if (!list_empty(&rq->timeout_link))
		panic("block/blk-timeout: arming a request that is already armed");
	if (!rq->timeout_jiffies)
		rq->timeout_jiffies = queue->rq_timeout;
	rq->timeout_at = jiffies + rq->timeout_jiffies;
	list_add_tail(&rq->timeout_link, &queue->timed_list);
	const unsigned long expiry = clamp_request_timeout(round_jiffies_up(rq->timeout_at));
	wheel_timer *timer = &queue->timeout_timer;
	if (!timer_pending(timer) ||
	    (time_before(expiry, timer->expires) && timer->expires - expiry >= TIMER_SLACK))
		mod_timer(timer, expiry);
}

void
delete_request_timer(request *rq)
{
	list_del_init(&rq->timeout_link);
}

void
blk_abort_request(request *rq)
{
	if (!claim(rq))
		return;
	delete_request_timer(rq);
	handle_timeout(rq);
}

void
blk_timeout_init(block_queue *queue)
{
	list_init(&queue->timed_list);
	setup_timer(&queue->timeout_timer, timeout_timer_fn, reinterpret_cast<unsigned long>(queue));
	// Deadlines are already rounded to whole seconds: no further slack.
	set_timer_slack(&queue->timeout_timer, 0);
}

void
blk_timeout_stop(block_queue *queue)
{
	while (try_to_del_timer_sync(&queue->timeout_timer) < 0)
		;
}

} // namespace kernel
