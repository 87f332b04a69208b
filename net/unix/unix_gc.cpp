// The collector of unreachable UNIX sockets: sockets whose every file reference sits in
// messages queued on each other (a socket sent over itself, two sent over each other, a
// listener passed back over its own pending connection) can never be received again. It
// runs in the task that releases a UNIX socket while references are in flight, or that
// sends while more than 16000 are; it has no thread of its own.
//
// A collection: the candidates are the in-flight sockets referenced only from flight;
// their references from each other's queues are subtracted; a candidate still referenced
// from outside is reachable, and so is everything it passes (restored, and re-examined);
// what remains is garbage, and the messages that pass it are freed, which closes it.
#include <kernel/file/file.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/core/scm.h>
#include <kernel/printk/panic.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

bool unix_gc_active;
wait_queue_head unix_gc_done_wait = {{&unix_gc_done_wait.task_list, &unix_gc_done_wait.task_list}};
list_link unix_gc_candidate_list = {&unix_gc_candidate_list, &unix_gc_candidate_list};

using unix_gc_action = void (*)(unix_sock *u);

void
unix_gc_dec(unix_sock *u)
{
	u->inflight--;
}

void
unix_gc_inc(unix_sock *u)
{
	u->inflight++;
}

void
unix_gc_inc_requeue(unix_sock *u)
{
	u->inflight++;
	if (u->gc_flags & UNIX_GC_MAYBE_CYCLE)
		list_move_tail(&u->link, &unix_gc_candidate_list);
}

void
unix_gc_hit_append(skb_queue *hits, sk_buff *skb)
{
	__skb_insert(skb, hits->prev, skb_queue_as_skb(hits), hits);
}

// Applies the action to every candidate the messages queued on x pass; with a hit list,
// those messages move there.
void
unix_gc_scan_queue(struct sock *x, unix_gc_action action, skb_queue *hits)
{
	irq_guard guard;
	sk_buff *head = skb_queue_as_skb(&x->receive_queue);
	for (sk_buff *skb = head->next, *next; skb != head; skb = next) {
		next = skb->next;
		scm_file_list *fpl = unix_cb(skb)->fp;
		if (!fpl)
			continue;
		bool hit = false;
		for (int i = fpl->count - 1; i >= 0; i--) {
			struct sock *s = unix_file_sock(fpl->fp[i]);
			if (s && (unix_sk(s)->gc_flags & UNIX_GC_CANDIDATE)) {
				hit = true;
				action(unix_sk(s));
			}
		}
		if (hit && hits) {
			__skb_unlink(skb, &x->receive_queue);
			unix_gc_hit_append(hits, skb);
		}
	}
}

// A listener's messages wait in the queues of its pending connections.
void
unix_gc_scan_children(struct sock *x, unix_gc_action action, skb_queue *hits)
{
	if (x->common.state != UNIX_STATE_LISTEN) {
		unix_gc_scan_queue(x, action, hits);
		return;
	}
	list_link embryos;
	list_init(&embryos);
	{
		irq_guard guard;
		sk_buff *head = skb_queue_as_skb(&x->receive_queue);
		for (sk_buff *skb = head->next; skb != head; skb = skb->next) {
			unix_sock *u = unix_sk(skb->sock);
			if (!list_empty(&u->link))
				panic("unix: embryo %p already on a collector list", &u->sk);
			list_add_tail(&u->link, &embryos);
		}
	}
	while (!list_empty(&embryos)) {
		unix_sock *u = list_first_entry(&embryos, unix_sock, link);
		unix_gc_scan_queue(&u->sk, action, hits);
		list_del_init(&u->link);
	}
}

long
unix_file_count(const unix_sock *u)
{
	return atomic_read(&u->sk.sk_socket->sk_file->count);
}

void
unix_gc_select_candidates()
{
	list_link *pos, *next;
	list_for_each_safe(pos, next, &unix_inflight_sockets) {
		unix_sock *u = list_entry(pos, unix_sock, link);
		const long total = unix_file_count(u);
		if (u->inflight < 1 || total < u->inflight)
			panic("unix: socket %p has %ld of %ld references in flight", &u->sk,
			      u->inflight, total);
		if (total == u->inflight) {
			list_move_tail(&u->link, &unix_gc_candidate_list);
			u->gc_flags |= UNIX_GC_CANDIDATE | UNIX_GC_MAYBE_CYCLE;
		}
	}
}

// Candidates still reachable from outside move to reachable, with all they pass.
void
unix_gc_restore_reachable(list_link *reachable)
{
	list_link cursor;
	list_add(&cursor, &unix_gc_candidate_list);
	while (cursor.next != &unix_gc_candidate_list) {
		unix_sock *u = list_entry(cursor.next, unix_sock, link);
		list_move(&cursor, &u->link);
		if (u->inflight) {
			list_move_tail(&u->link, reachable);
			u->gc_flags &= ~UNIX_GC_MAYBE_CYCLE;
			unix_gc_scan_children(&u->sk, unix_gc_inc_requeue, nullptr);
		}
	}
	list_del(&cursor);
}

} // namespace

void
unix_gc_collect()
{
	if (unix_gc_active)
		return;
	unix_gc_active = true;

	unix_gc_select_candidates();
	list_link *pos;
	list_for_each(pos, &unix_gc_candidate_list)
		unix_gc_scan_children(&list_entry(pos, unix_sock, link)->sk, unix_gc_dec, nullptr);
	list_link reachable;
	list_init(&reachable);
	unix_gc_restore_reachable(&reachable);

	skb_queue hits;
	skb_queue_init(&hits);
	list_for_each(pos, &unix_gc_candidate_list)
		unix_gc_scan_children(&list_entry(pos, unix_sock, link)->sk, unix_gc_inc, &hits);
	list_for_each(pos, &unix_gc_candidate_list)
		list_entry(pos, unix_sock, link)->gc_flags = 0;
	while (!list_empty(&reachable)) {
		unix_sock *u = list_first_entry(&reachable, unix_sock, link);
		u->gc_flags &= ~UNIX_GC_CANDIDATE;
		list_move_tail(&u->link, &unix_inflight_sockets);
	}

	// Freeing the messages takes the garbage out of flight and closes it.
	skb_queue_purge(&hits);
	if (!list_empty(&unix_gc_candidate_list))
		panic("unix: collected sockets still in flight");
	unix_gc_active = false;
	__wake_up(&unix_gc_done_wait, TASK_NORMAL, 1, nullptr);
}

void
unix_gc_throttle()
{
	if (unix_inflight_total > UNIX_GC_TRIGGER && !unix_gc_active)
		unix_gc_collect();
	wait_event(&unix_gc_done_wait, [] { return !unix_gc_active; });
}

} // namespace kernel
