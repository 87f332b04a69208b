// The request queue of asynchronous algorithms: requests wait in arrival order; once the
// queue is full, callers that may be backlogged are queued anyway and told to wait (-EBUSY),
// and the backlog pointer marks the first of them.
#include <crypto/helpers.h>
#include <kernel/errno.h>
#include <lib/list.h>

namespace kernel {

void
crypto_init_queue(crypto_request_queue *queue, unsigned int max_qlen)
{
	list_init(&queue->list);
	queue->backlog = &queue->list;
	queue->qlen = 0;
	queue->max_qlen = max_qlen;
}

int
crypto_enqueue_request(crypto_request_queue *queue, crypto_request_head *request)
{
	int err = -EINPROGRESS;
	if (queue->qlen >= queue->max_qlen) {
		err = -EBUSY;
		if (!(request->flags & CRYPTO_TFM_REQ_MAY_BACKLOG))
			return err;
		if (queue->backlog == &queue->list)
			queue->backlog = &request->list;
	}
	queue->qlen++;
	list_add_tail(&request->list, &queue->list);
	return err;
}

void *
__crypto_dequeue_request(crypto_request_queue *queue, unsigned int offset)
{
	if (!queue->qlen)
		return nullptr;
	queue->qlen--;
	if (queue->backlog != &queue->list)
		queue->backlog = queue->backlog->next;
	list_link *first = queue->list.next;
	list_del(first);
	return reinterpret_cast<u8 *>(container_of(first, crypto_request_head, list)) - offset;
}

crypto_request_head *
crypto_dequeue_request(crypto_request_queue *queue)
{
	return static_cast<crypto_request_head *>(__crypto_dequeue_request(queue, 0));
}

int
crypto_tfm_in_queue(crypto_request_queue *queue, crypto_tfm *tfm)
{
	for (list_link *link = queue->list.next; link != &queue->list; link = link->next)
		if (container_of(link, crypto_request_head, list)->tfm == tfm)
			return 1;
	return 0;
}

} // namespace kernel
