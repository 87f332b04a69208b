// 64-bit counters: a 64-bit load or store takes two instructions here, so each operation
// runs with interrupts disabled; there is no second processor to exclude.
#include <lib/atomic64.h>
#include <lib/env.h>

namespace kernel {

s64
atomic64_read(const atomic64 *v)
{
	irq_guard guard;
	return v->counter;
}

void
atomic64_set(atomic64 *v, s64 i)
{
	irq_guard guard;
	v->counter = i;
}

void
atomic64_add(s64 a, atomic64 *v)
{
	irq_guard guard;
	v->counter += a;
}

void
atomic64_sub(s64 a, atomic64 *v)
{
	irq_guard guard;
	v->counter -= a;
}

s64
atomic64_add_return(s64 a, atomic64 *v)
{
	irq_guard guard;
	return v->counter += a;
}

s64
atomic64_sub_return(s64 a, atomic64 *v)
{
	irq_guard guard;
	return v->counter -= a;
}

s64
atomic64_xchg(atomic64 *v, s64 new_value)
{
	irq_guard guard;
	s64 old = v->counter;
	v->counter = new_value;
	return old;
}

s64
atomic64_cmpxchg(atomic64 *v, s64 expected, s64 new_value)
{
	irq_guard guard;
	s64 old = v->counter;
	if (old == expected)
		v->counter = new_value;
	return old;
}

int
atomic64_add_unless(atomic64 *v, s64 a, s64 u)
{
	irq_guard guard;
	if (v->counter == u)
		return 0;
	v->counter += a;
	return 1;
}

s64
atomic64_dec_if_positive(atomic64 *v)
{
	irq_guard guard;
	s64 val = v->counter - 1;
	if (val >= 0)
		v->counter = val;
	return val;
}

} // namespace kernel
