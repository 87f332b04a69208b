// A sequence counter for data that one writer changes with interrupts disabled and that any
// context reads without a lock: the writer makes the count odd for the length of a change; a
// reader retries when it saw an odd count or the count moved during its read.
#pragma once

namespace kernel {

struct seqcount {
	volatile unsigned sequence;
};

inline void
seqcount_write_begin(seqcount *s)
{
	s->sequence = s->sequence + 1;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

inline void
seqcount_write_end(seqcount *s)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	s->sequence = s->sequence + 1;
}

// Waits out a writer (only possible when the reader interrupted nothing: the writer has
// interrupts off, so on one processor a reader never spins here).
inline unsigned
seqcount_read_begin(const seqcount *s)
{
	unsigned seq;
	while ((seq = s->sequence) & 1)
		;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	return seq;
}

inline bool
seqcount_read_retry(const seqcount *s, unsigned start)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	return s->sequence != start;
}

} // namespace kernel
