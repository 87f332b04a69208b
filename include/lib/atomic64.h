// 64-bit counters on a processor without 64-bit atomic instructions: every access runs with
// interrupts disabled, which on this uniprocessor build is all the exclusion needed.
#pragma once

#include <lib/types.h>

namespace kernel {

struct atomic64 {
	s64 counter;
};

[[nodiscard]] s64 atomic64_read(const atomic64 *v);
void atomic64_set(atomic64 *v, s64 i);
void atomic64_add(s64 a, atomic64 *v);
void atomic64_sub(s64 a, atomic64 *v);
// The new value.
s64 atomic64_add_return(s64 a, atomic64 *v);
s64 atomic64_sub_return(s64 a, atomic64 *v);
// The old value.
s64 atomic64_xchg(atomic64 *v, s64 new_value);
s64 atomic64_cmpxchg(atomic64 *v, s64 expected, s64 new_value);
// 1 after adding a when the value was not u, else 0.
int atomic64_add_unless(atomic64 *v, s64 a, s64 u);
// The value less one, stored only when that is not negative.
s64 atomic64_dec_if_positive(atomic64 *v);

} // namespace kernel
