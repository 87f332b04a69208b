// Waits on one bit of a word and on a counter reaching zero. The queues are not kept with
// the word: the word's address and the bit hash into the wait table of the memory zone that
// holds the word, so pages, buffers and inodes carry no queue of their own. Unrelated
// waiters may share a queue; the key filters them.
#pragma once

#include <kernel/sched/wait.h>
#include <lib/atomic.h>

namespace kernel {

// What a bit waiter waits for: bit of the word at flags, or (bit -1) the 32-bit counter at
// flags reaching zero. timeout is an absolute jiffies value, 0 when none.
struct wait_bit_key {
	void *flags;
	int bit_nr;
	unsigned long timeout;
};

struct wait_bit_queue {
	wait_bit_key key;
	wait_queue_entry wait;
};

constexpr int WAIT_ATOMIC_T_BIT_NR = -1;

// Called while the bit is set (or the counter non-zero) in the sleeping state the prepare
// step set; 0 to go on waiting, non-zero to give up with that result.
using wait_bit_action = int (*)(wait_bit_key *key);

// The hashed queue of (word, bit).
[[nodiscard]] wait_queue_head *bit_waitqueue(void *word, int bit);

int __wait_on_bit(wait_queue_head *q, wait_bit_queue *entry, wait_bit_action action,
		  unsigned int mode);
// Waits while the bit is set: 0, or the action's non-zero result. May sleep.
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action action,
				    unsigned int mode, unsigned long timeout);
int __wait_on_bit_lock(wait_queue_head *q, wait_bit_queue *entry, wait_bit_action action,
		       unsigned int mode);
// Waits until it can set the bit itself: 0 once the caller holds it, or the action's
// non-zero result. May sleep.
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action action, unsigned int mode);

// Actions: sleep (schedule or the I/O-wait sleep); 1 on a pending signal; the timeout
// forms -EAGAIN once jiffies has reached the key's timeout.
int bit_wait(wait_bit_key *key);
int bit_wait_io(wait_bit_key *key);
int bit_wait_timeout(wait_bit_key *key);
int bit_wait_io_timeout(wait_bit_key *key);

// The callback of bit waiters: wakes only for the same word and bit, once the bit is clear.
int wake_bit_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *key);

// Wakes one waiter for (word, bit) on q; nothing when q is empty. Any context.
void __wake_up_bit(wait_queue_head *q, void *word, int bit);
void wake_up_bit(void *word, int bit);

// Waits while the counter is non-zero: 0, or the action's non-zero result. May sleep.
int out_of_line_wait_on_atomic_t(atomic_t *counter, int (*action)(atomic_t *), unsigned int mode);
void wake_up_atomic_t(atomic_t *counter);

inline bool
word_bit_set(const void *word, int bit)
{
	return __atomic_load_n(static_cast<const unsigned long *>(word) + bit / 32, __ATOMIC_SEQ_CST) &
	       (1ul << (bit % 32));
}

// Waits while the bit is set (fast path without the hashed queue).
inline int
wait_on_bit(void *word, int bit, unsigned int mode)
{
	if (!word_bit_set(word, bit))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

// Takes the bit, sleeping while another holder has it.
inline int
wait_on_bit_lock(void *word, int bit, unsigned int mode)
{
	unsigned long mask = 1ul << (bit % 32);
	unsigned long *w = static_cast<unsigned long *>(word) + bit / 32;
	if (!(__atomic_fetch_or(w, mask, __ATOMIC_SEQ_CST) & mask))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

} // namespace kernel
