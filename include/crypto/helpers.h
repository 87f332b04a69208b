// The small helpers every mode of operation needs: constant-time comparison, XOR, big-endian
// counter increment, and the request queue of asynchronous algorithms.
#pragma once

#include <crypto/crypto.h>
#include <kernel/types.h>

namespace kernel {

// 0 when the ranges are equal, non-zero otherwise; the time taken depends on size only, so
// that comparing a secret (a tag, a MAC) tells nothing of where it differs.
[[nodiscard]] unsigned long __crypto_memneq(const void *a, const void *b, size_t size);

void crypto_xor(u8 *dst, const u8 *src, unsigned int size);
// Adds 1 to the range read as one big-endian number.
void crypto_inc(u8 *counter, unsigned int size);

struct crypto_request_queue {
	list_link list;
	list_link *backlog;	// the list head while nothing is backlogged
	unsigned int qlen;
	unsigned int max_qlen;
};

void crypto_init_queue(crypto_request_queue *queue, unsigned int max_qlen);
// -EINPROGRESS when queued; -EBUSY when the queue is full (the request is then queued only
// with CRYPTO_TFM_REQ_MAY_BACKLOG, as a backlogged one).
int crypto_enqueue_request(crypto_request_queue *queue, crypto_request_head *request);
// The oldest request, unlinked, minus offset bytes (the caller's request record around the
// header); null when the queue is empty.
void *__crypto_dequeue_request(crypto_request_queue *queue, unsigned int offset);
crypto_request_head *crypto_dequeue_request(crypto_request_queue *queue);
// 1 when a queued request belongs to tfm.
int crypto_tfm_in_queue(crypto_request_queue *queue, crypto_tfm *tfm);

} // namespace kernel
