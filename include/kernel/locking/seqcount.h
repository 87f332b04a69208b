// A sequence counter for data that one writer changes with interrupts disabled and that any
// context reads without a lock: the writer makes the count odd for the length of a change; a
// reader retries when it saw an odd count or the count moved during its read.
#pragma once

#include <lib/lock_checks.h>

namespace kernel {

// Orders the count's accesses against the data's for the compiler alone: writer and readers
// share the one processor, so no memory barrier is needed (a fence instruction's, even a
// signal fence's, becomes a sync on this target).
inline void
seqcount_compiler_barrier()
{
	__asm__ volatile("" ::: "memory");
}

struct seqcount {
	volatile unsigned sequence;
};

inline void
seqcount_write_begin(seqcount *s)
{
	s->sequence = s->sequence + 1;
	seqcount_compiler_barrier();
}

inline void
seqcount_write_end(seqcount *s)
{
	seqcount_compiler_barrier();
	s->sequence = s->sequence + 1;
}

// For functions that run inside the write section: reports when no change is under way.
inline void
lock_assert_held(const seqcount *s)
{
	if (!(s->sequence & 1)) [[unlikely]]
		lock_report_not_held("seqcount", s);
}

// A write section for the guard's scope (interrupts already off).
class seqcount_write_guard {
public:
	explicit seqcount_write_guard(seqcount *s) : s_(s) { seqcount_write_begin(s_); }
	~seqcount_write_guard() { seqcount_write_end(s_); }
	seqcount_write_guard(const seqcount_write_guard &) = delete;
	seqcount_write_guard &operator=(const seqcount_write_guard &) = delete;

private:
	seqcount *s_;
};

// Waits out a writer (only possible when the reader interrupted nothing: the writer has
// interrupts off, so on one processor a reader never spins here).
inline unsigned
seqcount_read_begin(const seqcount *s)
{
	unsigned seq;
	while ((seq = s->sequence) & 1)
		;
	seqcount_compiler_barrier();
	return seq;
}

inline bool
seqcount_read_retry(const seqcount *s, unsigned start)
{
	seqcount_compiler_barrier();
	return s->sequence != start;
}

} // namespace kernel
