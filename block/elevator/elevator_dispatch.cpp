// The scheduler framework's work on requests, all with the queue lock held: the merge hint
// and the hash of end sectors, insertion at the front, the back, in sort order or through
// the flush machinery, and the moves to the dispatch list that keep it one ascending sweep.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/block/elevator.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

// Requests enter through __elv_add_request, which puts them on the dispatch list, passes them to
// the flush code or hands them to the scheduler's add_req hook; the scheduler gives its share back
// through elv_dispatch_sort or elv_dispatch_add_tail. In between, a request counts in sorted_count
// and, while mergeable, sits in a hash keyed by its end sector, where I/O starting at that sector
// finds it. merge_hint short-cuts the search and is cleared when its request is dispatched. The
// dispatch and add_req hooks are called unconditionally, the others only when set.
unsigned
hash_bucket(u64 sector)
{
	// The top 6 bits of the 32-bit product give a bucket from 0 to 63; sector 1 lands in 39.
	// Sectors that differ only above bit 31 share a bucket, so a lookup must still compare the
	// full sector.
	return (u32(sector) * 0x9e370001u) >> 26;
}

sched_ops &
ops_of(block_queue *queue)
{
	return queue->scheduler->type->ops;
}

bool
rq_hashed(const request *rq)
{
	return rq->command_flags & RQ_HASHED;
}

} // namespace

void
merge_hash_del(request *rq)
{
	if (!rq_hashed(rq))
		return;
	hlist_del_init(&rq->merge_hash_link);
	rq->command_flags &= ~RQ_HASHED;
}

void
merge_hash_add(block_queue *queue, request *rq)
{
	// The bucket reflects the end sector at this moment, so a request whose end moves has to be
	// deleted and added again.
	hlist_add_head(&rq->merge_hash_link,
		       &queue->scheduler->merge_hash[hash_bucket(rq_end_sector(rq))]);
	rq->command_flags |= RQ_HASHED;
}

request *
merge_hash_find(block_queue *queue, u64 sector)
{
	hlist_head *bucket = &queue->scheduler->merge_hash[hash_bucket(sector)];
	for (hlist_node *node = bucket->first, *next; node; node = next) {
		// Read first, because merge_hash_del below may unlink this node and clear its links.
		next = node->next;
		request *rq = container_of(node, request, merge_hash_link);
		if (!rq_hashed(rq))
			panic("block/elevator: an unhashed request in the merge hash");
		// Requests that stopped being mergeable leave the hash lazily.
		if (!rq_mergeable(rq)) {
			merge_hash_del(rq);
			continue;
		}
		if (rq_end_sector(rq) == sector)
			return rq;
	}
	return nullptr;
}

bool
elv_rq_merge_ok(request *rq, bio *b)
{
	if (!bio_can_merge_into(rq, b))
		return false;
	auto allow = rq->queue->scheduler ? ops_of(rq->queue).allow_merge : nullptr;
	return !allow || allow(rq->queue, rq, b);
}

// Tries the cheapest candidate first: the hint, then the hash, then the scheduler's own search.
// QUEUE_NOMERGES stops before all three, QUEUE_NOXMERGES after the hint.
int
sched_find_merge(block_queue *queue, request **rq, bio *b)
{
	if (queue->flags & QUEUE_NOMERGES)
		return SCHED_NO_MERGE;
	if (request *hint = queue->merge_hint; hint && elv_rq_merge_ok(hint, b)) {
		int type = bio_merge_direction(hint, b);
		if (type != SCHED_NO_MERGE) {
			*rq = hint;
			return type;
		}
	}
	if (queue->flags & QUEUE_NOXMERGES)
		return SCHED_NO_MERGE;
	// A hit ends where the bio starts, so it can only be a back merge: a request of 8 sectors at
	// 100 ends at 108 and takes a bio at 108. Front merges come from the hint or the merge hook.
	if (request *found = merge_hash_find(queue, b->sector); found && elv_rq_merge_ok(found, b)) {
		*rq = found;
		return SCHED_BACK_MERGE;
	}
	if (ops_of(queue).merge)
		return ops_of(queue).merge(queue, rq, b);
	return SCHED_NO_MERGE;
}

void
sched_merged(block_queue *queue, request *rq, int type)
{
	if (ops_of(queue).merged)
		ops_of(queue).merged(queue, rq, type);
	// Only a back merge moves the end sector; after a front merge the hash entry is still in the
	// right bucket.
	if (type == SCHED_BACK_MERGE && rq_hashed(rq)) {
		merge_hash_del(rq);
		merge_hash_add(queue, rq);
	}
	queue->merge_hint = rq;
}

void
sched_merge_requests(block_queue *queue, request *rq, request *next)
{
	const bool next_sorted = next->command_flags & RQ_SORTED;
	if (next_sorted && ops_of(queue).merge_req)
		ops_of(queue).merge_req(queue, rq, next);
	if (rq_hashed(rq)) {
		merge_hash_del(rq);
		merge_hash_add(queue, rq);
	}
	// The absorbed request never reaches a dispatch helper, so its hash entry and its share of
	// sorted_count are given up here.
	if (next_sorted) {
		merge_hash_del(next);
		queue->sorted_count--;
	}
	queue->merge_hint = rq;
}

void
sched_bio_merged(block_queue *queue, request *rq, bio *b)
{
	if (ops_of(queue).bio_merged)
		ops_of(queue).bio_merged(queue, rq, b);
}

void
elv_dispatch_add_tail(block_queue *queue, request *rq)
{
	if (queue->merge_hint == rq)
		queue->merge_hint = nullptr;
	merge_hash_del(rq);
	queue->sorted_count--;
	// Later sorted dispatches start their sweep where this request ends.
	queue->dispatch_end_sector = rq_end_sector(rq);
	queue->dispatch_boundary = rq;
	list_add_tail(&rq->queue_link, &queue->dispatch_list);
}

// Walks back from the tail to the last entry the request may follow. With a boundary of 100 and a
// list of 120, 300, 20, sector 200 skips 20, passes 300 and lands behind 120; sector 10 passes 20,
// stops at 300 and lands between them.
void
elv_dispatch_sort(block_queue *queue, request *rq)
{
	if (queue->merge_hint == rq)
		queue->merge_hint = nullptr;
	merge_hash_del(rq);
	queue->sorted_count--;
	const u64 boundary = queue->dispatch_end_sector;
	const u64 special = CMD_DISCARD | CMD_WRITE;
	list_link *entry;
	for (entry = queue->dispatch_list.prev; entry != &queue->dispatch_list; entry = entry->prev) {
		request *pos = rq_of_link(entry);
		// A request never overtakes one that differs in direction or in being a discard.
		if ((pos->command_flags ^ rq->command_flags) & special)
			break;
		if (pos->command_flags & (RQ_SOFTBARRIER | RQ_STARTED))
			break;
		// One ascending sweep from the boundary up, then the wrapped-around part.
		if (rq->sector >= boundary) {
			if (pos->sector < boundary)
				continue;
		} else if (pos->sector >= boundary) {
			break;
		}
		if (rq->sector >= pos->sector)
			break;
	}
	// If nothing stopped the walk, entry is the list head and the request becomes the first.
	list_add(&rq->queue_link, entry);
}

void
sched_drain(block_queue *queue)
{
	// Shared by all queues, so at most ten reports are printed in total.
	static int reports;
	// The 1 asks for forced dispatch; a return of 0 means the scheduler has handed over all it
	// will.
	while (ops_of(queue).dispatch(queue, 1))
		;
	if (queue->sorted_count && reports < 10) {
		reports++;
		printk(KERN_ERR "%s: forced dispatching is broken (nr_sorted=%u), please report "
		       "this\n", queue->scheduler->type->name, queue->sorted_count);
	}
}

void
__elv_add_request(block_queue *queue, request *rq, int where)
{
	rq->queue = queue;
	if ((rq->command_flags & RQ_SOFTBARRIER) && rq->kind == RQ_KIND_FS) {
		queue->dispatch_end_sector = rq_end_sector(rq);
		queue->dispatch_boundary = rq;
	}
	// Without scheduler data (bypass, flush) a request cannot be sorted.
	if (!(rq->command_flags & RQ_SCHED_DATA) &&
	    (where == SCHED_INSERT_SORT || where == SCHED_INSERT_SORT_MERGE))
		where = SCHED_INSERT_BACK;
	switch (where) {
	case SCHED_INSERT_FRONT:
	case SCHED_INSERT_REQUEUE:
		// The barrier flag keeps elv_dispatch_sort from placing later requests ahead of this one.
		rq->command_flags |= RQ_SOFTBARRIER;
		list_add(&rq->queue_link, &queue->dispatch_list);
		return;
	case SCHED_INSERT_BACK:
		rq->command_flags |= RQ_SOFTBARRIER;
		// Everything the scheduler holds must go out first, or this request would overtake older
		// ones.
		if (queue->scheduler)
			sched_drain(queue);
		list_add_tail(&rq->queue_link, &queue->dispatch_list);
		__blk_run_queue(queue);
		return;
	case SCHED_INSERT_SORT_MERGE:
		if (!(queue->flags & QUEUE_NOMERGES)) {
			if (queue->merge_hint && try_insert_merge(queue, queue->merge_hint, rq))
				return;
			if (!(queue->flags & QUEUE_NOXMERGES)) {
				bool merged = false;
				// Each merge may close a gap, so the grown request is looked up again by its own
				// start. With requests at 100 and 108, 8 sectors each, a new one at 116 joins 108,
				// and the result then joins 100.
				while (request *found = merge_hash_find(queue, rq->sector)) {
					if (!try_insert_merge(queue, found, rq))
						break;
					merged = true;
					rq = found;
				}
				// The new request now lives inside another one, so it must be neither counted nor
				// added.
				if (merged)
					return;
			}
		}
		[[fallthrough]];
	case SCHED_INSERT_SORT:
		if (rq->kind != RQ_KIND_FS)
			panic("block/elevator: sorting a request that is not a file-system request");
		rq->command_flags |= RQ_SORTED;
		// Counted before add_req, since the dispatch helpers subtract it again when the scheduler
		// gives the request back.
		queue->sorted_count++;
		if (rq_mergeable(rq)) {
			merge_hash_add(queue, rq);
			if (!queue->merge_hint)
				queue->merge_hint = rq;
		}
		ops_of(queue).add_req(queue, rq);
		return;
	case SCHED_INSERT_FLUSH:
		rq->command_flags |= RQ_SOFTBARRIER;
		insert_flush_request(rq);
		return;
	default:
		printk(KERN_ERR "%s: bad insertion point %d\n", "__elv_add_request", where);
		panic("block/elevator: bad insertion point");
	}
}

void
elv_add_request(block_queue *queue, request *rq, int where)
{
	spin_irq_guard guard(queue->lock);
	__elv_add_request(queue, rq, where);
}

void
sched_requeue(block_queue *queue, request *rq)
{
	// The in-flight count is dropped while RQ_STARTED is still set; clearing the flag afterwards
	// keeps a later completion from subtracting it twice, unless the request is started again.
	if ((rq->command_flags & RQ_STARTED) && rq->kind == RQ_KIND_FS) {
		queue->started_count[rq_class(rq)]--;
		if ((rq->command_flags & RQ_SORTED) && ops_of(queue).deactivate_req)
			ops_of(queue).deactivate_req(queue, rq);
	}
	rq->command_flags &= ~RQ_STARTED;
	__elv_add_request(queue, rq, SCHED_INSERT_REQUEUE);
}

void
sched_completed_request(block_queue *queue, request *rq)
{
	if (rq->kind != RQ_KIND_FS || !(rq->command_flags & RQ_STARTED))
		return;
	queue->started_count[rq_class(rq)]--;
	if ((rq->command_flags & RQ_SORTED) && queue->scheduler && ops_of(queue).completed_req)
		ops_of(queue).completed_req(queue, rq);
}

void
sched_activate_request(block_queue *queue, request *rq)
{
	if (ops_of(queue).activate_req)
		ops_of(queue).activate_req(queue, rq);
}

request *
sched_former_request(block_queue *queue, request *rq)
{
	return ops_of(queue).former_req ? ops_of(queue).former_req(queue, rq) : nullptr;
}

request *
sched_latter_request(block_queue *queue, request *rq)
{
	return ops_of(queue).latter_req ? ops_of(queue).latter_req(queue, rq) : nullptr;
}

int
sched_set_request(block_queue *queue, request *rq, bio *b, gfp_t gfp)
{
	return ops_of(queue).set_req ? ops_of(queue).set_req(queue, rq, b, gfp) : 0;
}

void
sched_put_request(block_queue *queue, request *rq)
{
	// ops_of dereferences the scheduler, so a queue without one has to be caught first.
	if (queue->scheduler && ops_of(queue).put_req)
		ops_of(queue).put_req(rq);
}

int
sched_may_queue(block_queue *queue, int rw)
{
	if (!queue->scheduler || !ops_of(queue).may_queue)
		return SCHED_MQUEUE_MAY;
	return ops_of(queue).may_queue(queue, rw);
}

void
elv_rb_add(rb_root *root, request *rq)
{
	rbtree_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		// Equal sectors go right, behind the ones already there.
		link = rq->sector < rq_of_sort_node(parent)->sector ? &parent->left : &parent->right;
	}
	rb_link_node(&rq->sort_node, parent, link);
	rb_insert_color(&rq->sort_node, root);
}

void
elv_rb_del(rb_root *root, request *rq)
{
	// Relies on elv_rb_del clearing the node after each erase, which exposes a second removal.
	if (rb_empty_node(&rq->sort_node))
		panic("block/elevator: removing a request that is in no tree");
	rb_erase(&rq->sort_node, root);
	rb_clear_node(&rq->sort_node);
}

// Matches the start sector exactly; among equal sectors it returns the one met first from the
// root, not necessarily the oldest.
request *
elv_rb_find(rb_root *root, u64 sector)
{
	rbtree_node *node = root->node;
	while (node) {
		request *rq = rq_of_sort_node(node);
		if (sector < rq->sector)
			node = node->left;
		else if (sector > rq->sector)
			node = node->right;
		else
			return rq;
	}
	return nullptr;
}

request *
elv_rb_former_request(block_queue *, request *rq)
{
	return rq_of_sort_node(rb_prev(&rq->sort_node));
}

request *
elv_rb_latter_request(block_queue *, request *rq)
{
	return rq_of_sort_node(rb_next(&rq->sort_node));
}

} // namespace kernel
