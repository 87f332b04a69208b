// Socket-buffer queues. The list changes run with interrupts off, which on this one
// processor is all the queue lock has to do.
#include <kernel/irq/irqflags.h>
#include <kernel/net/core/skb_queue.h>

namespace kernel {

// Queues are circular doubly linked lists in which the queue itself takes the place of an element,
// so linking and unlinking need no case for an empty list or an end. The functions with two
// underscores expect the caller to keep others off the queue; the rest take the lock and call
// them.
void
__skb_insert(sk_buff *skb, sk_buff *prev, sk_buff *next, skb_queue *q)
{
	skb->next = next;
	skb->prev = prev;
	next->prev = skb;
	prev->next = skb;
	q->qlen++;
}

void
__skb_unlink(sk_buff *skb, skb_queue *q)
{
	// The neighbours are read before the buffer's own links are cleared; null links mark it as off
	// the list.
	q->qlen--;
	sk_buff *next = skb->next;
	sk_buff *prev = skb->prev;
	skb->next = skb->prev = nullptr;
	next->prev = prev;
	prev->next = next;
}

sk_buff *
__skb_dequeue(skb_queue *q)
{
	sk_buff *skb = skb_peek(q);
	if (skb)
		__skb_unlink(skb, q);
	return skb;
}

void
skb_queue_tail(skb_queue *q, sk_buff *skb)
{
	spin_irq_guard guard(&q->lock);
	__skb_insert(skb, q->prev, skb_queue_as_skb(q), q);
}

void
skb_queue_head(skb_queue *q, sk_buff *skb)
{
	spin_irq_guard guard(&q->lock);
	__skb_insert(skb, skb_queue_as_skb(q), q->next, q);
}

sk_buff *
skb_dequeue(skb_queue *q)
{
	spin_irq_guard guard(&q->lock);
	return __skb_dequeue(q);
}

sk_buff *
skb_dequeue_tail(skb_queue *q)
{
	spin_irq_guard guard(&q->lock);
	sk_buff *skb = skb_peek_tail(q);
	if (skb)
		__skb_unlink(skb, q);
	return skb;
}

void
skb_unlink(sk_buff *skb, skb_queue *q)
{
	spin_irq_guard guard(&q->lock);
	__skb_unlink(skb, q);
}

void
skb_append(sk_buff *old, sk_buff *skb, skb_queue *q)
{
	spin_irq_guard guard(&q->lock);
	__skb_insert(skb, old, old->next, q);
}

void
skb_insert(sk_buff *old, sk_buff *skb, skb_queue *q)
{
	spin_irq_guard guard(&q->lock);
	__skb_insert(skb, old->prev, old, q);
}

void
skb_queue_purge(skb_queue *q)
{
	// The lock is taken anew for each buffer, so the freeing runs outside it.
	while (sk_buff *skb = skb_dequeue(q))
		kfree_skb(skb);
}

sk_buff *
__skb_queue_chain(skb_queue *queue)
{
	sk_buff *skb = __skb_dequeue(queue);
	if (!skb)
		return nullptr;
	u8 *network = skb->head + skb->l3_off;
	if (skb->data < network)
		skb_pull(skb, static_cast<unsigned>(network - skb->data));
	// The first buffer's network header length; every later buffer carries as much in front, which
	// is pulled off so that the chain holds payload only.
	const unsigned header_area = skb->l4_off - skb->l3_off;
	sk_buff **tail = &skb_shinfo(skb)->frag_chain;
	while (sk_buff *tmp = __skb_dequeue(queue)) {
		skb_pull(tmp, header_area);
		*tail = tmp;
		tail = &tmp->next;
		skb->len += tmp->len;
		skb->data_len += tmp->len;
		skb->mem_size += tmp->mem_size;
		// Its charge has moved to the first buffer's mem_size, so freeing the chain must not run
		// the owner's release again.
		tmp->owner_release = nullptr;
		tmp->sock = nullptr;
	}
	return skb;
}

} // namespace kernel
