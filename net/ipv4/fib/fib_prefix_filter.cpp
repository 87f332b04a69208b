// The prefix filter of a table: which prefix lengths are in use, and how many prefix
// entries fall in each bucket of a hash over (prefix, length). A lookup that finds every
// bucket its key could use empty knows the trie holds no covering prefix without walking
// it. Counts rise before an entry is published and fall after it is unlinked, so a reader
// sees a bucket empty only when its entries are not (or no longer) reachable either.
//
// Writers hold RTNL; lookups read without a lock.
#include <kernel/net/ipv4/ip_fib.h>

#include "fib_trie.h"

namespace kernel {

namespace {

void
fib_prefix_filter_update_usable(fib_prefix_filter *f)
{
	const bool usable = f->probed &&
			    unsigned(__builtin_popcount(f->lengths)) <= FIB_FILTER_MAX_LENGTHS;
	__atomic_store_n(&f->usable, usable, __ATOMIC_RELEASE);
}

} // namespace

void
fib_prefix_filter_add(fib_prefix_filter *f, u32 key, int plen)
{
	if (f->length_count[plen]++ == 0 && plen)
		__atomic_store_n(&f->lengths, f->lengths | 1u << (plen - 1), __ATOMIC_RELEASE);
	u8 *bucket = &f->bucket_count[fib_prefix_filter_bucket(key)];
	// A full bucket stays full: it can no longer tell when its last entry went.
	if (*bucket != 255)
		__atomic_store_n(bucket, u8(*bucket + 1), __ATOMIC_RELEASE);
	fib_prefix_filter_update_usable(f);
}

void
fib_prefix_filter_remove(fib_prefix_filter *f, u32 key, int plen)
{
	u8 *bucket = &f->bucket_count[fib_prefix_filter_bucket(key)];
	if (*bucket != 255)
		__atomic_store_n(bucket, u8(*bucket - 1), __ATOMIC_RELEASE);
	if (--f->length_count[plen] == 0 && plen)
		__atomic_store_n(&f->lengths, f->lengths & ~(1u << (plen - 1)), __ATOMIC_RELEASE);
	fib_prefix_filter_update_usable(f);
}

} // namespace kernel
