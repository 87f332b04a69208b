// Queues of socket buffers: a circular list whose head stands in for a buffer at both ends
// (next and prev come first in both records). Every operation here disables interrupts
// around the list change, so one queue may be shared by process context, softirqs and
// interrupts; the __ forms leave that to a caller that already has them off.
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/locking/spinlock.h>

namespace kernel {

struct skb_queue {
	sk_buff *next;
	sk_buff *prev;
	u32 qlen;
	spinlock lock;
};
static_assert(__builtin_offsetof(skb_queue, next) == __builtin_offsetof(sk_buff, next));
static_assert(__builtin_offsetof(skb_queue, prev) == __builtin_offsetof(sk_buff, prev));

inline sk_buff *
skb_queue_as_skb(skb_queue *q)
{
	return reinterpret_cast<sk_buff *>(q);
}

inline void
skb_queue_init(skb_queue *q)
{
	q->next = q->prev = skb_queue_as_skb(q);
	q->qlen = 0;
	q->lock = {};
}

inline bool
skb_queue_empty(const skb_queue *q)
{
	return q->next == reinterpret_cast<const sk_buff *>(q);
}

inline u32
skb_queue_len(const skb_queue *q)
{
	return q->qlen;
}

// The first or last buffer without removing it, or null.
inline sk_buff *
skb_peek(skb_queue *q)
{
	return skb_queue_empty(q) ? nullptr : q->next;
}

inline sk_buff *
skb_peek_tail(skb_queue *q)
{
	return skb_queue_empty(q) ? nullptr : q->prev;
}

void __skb_insert(sk_buff *skb, sk_buff *prev, sk_buff *next, skb_queue *q);
void __skb_unlink(sk_buff *skb, skb_queue *q);
sk_buff *__skb_dequeue(skb_queue *q);

void skb_queue_tail(skb_queue *q, sk_buff *skb);
void skb_queue_head(skb_queue *q, sk_buff *skb);
// The first or last buffer, its links cleared, or null when the queue is empty.
[[nodiscard]] sk_buff *skb_dequeue(skb_queue *q);
[[nodiscard]] sk_buff *skb_dequeue_tail(skb_queue *q);
// skb must be on q.
void skb_unlink(sk_buff *skb, skb_queue *q);
// Inserts skb after or before old, which is on q.
void skb_append(sk_buff *old, sk_buff *skb, skb_queue *q);
void skb_insert(sk_buff *old, sk_buff *skb, skb_queue *q);
// Frees every buffer of the queue.
void skb_queue_purge(skb_queue *q);

// Empties a queue of one datagram's buffers into one buffer: the first, from its network
// header on, with every further buffer (its header area pulled off) in its chain. Null for an
// empty queue. The caller keeps the queue from changing.
sk_buff *__skb_queue_chain(skb_queue *queue);

} // namespace kernel
