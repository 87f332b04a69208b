// Futex identities and the hash of buckets they are queued in. A private futex is its
// address in its address space; a shared one is the page behind the address (its address
// space and address for anonymous memory, its file and index for file memory), so that
// processes mapping the same page at different addresses meet on the same futex. A shared
// identity holds a reference on its object for as long as a waiter carries it.
#include <kernel/printk/bug.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/printk/printk.h>
#include <kernel/mm/rmap.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/uaccess/uaccess.h>
#include <asm/mm/gup_fast.h>
#include <lib/compiler.h>
#include <lib/hash.h>

#include "futex_internal.h"

namespace kernel {

int futex_atomic_enabled;

namespace futex {

namespace {

bucket *buckets;
u32 bucket_mask;

constexpr u32 page_mask = 4095;

void
page_release(page *pg)
{
	put_page(pg);
}

// Pins the page behind a shared futex: writable when it can be, read-only for an operation
// that only reads.
int
shared_page_pin(u32 address, bool write, page **pg, bool *read_only)
{
	*read_only = false;
	int got = get_user_pages_fast(address, 1, 1, pg);
	if (got == -EFAULT && !write) {
		got = get_user_pages_fast(address, 1, 0, pg);
		*read_only = true;
	}
	if (got < 0)
		return got;
	return got == 1 ? 0 : -EFAULT;
}

} // namespace

bool
ident_equal(const futex_ident *a, const futex_ident *b)
{
	return a->word == b->word && a->object == b->object && a->offset == b->offset;
}

u32
ident_hash(const futex_ident *ident)
{
	const u32 words[2] = {ident->word, u32(ident->object)};
	return hash_lookup3_words(words, 2, ident->offset);
}

bucket *
bucket_of(const futex_ident *ident)
{
	return &buckets[ident_hash(ident) & bucket_mask];
}

waiter *
bucket_find(bucket *b, const futex_ident *ident)
{
	prio_list_node *node;
	plist_for_each(node, &b->chain) {
		waiter *w = container_of(node, waiter, node);
		if (ident_equal(&w->ident, ident))
			return w;
	}
	return nullptr;
}

void
key_get_refs(const futex_ident *ident)
{
	if (!ident->object)
		return;
	// File identities hold nothing: no file-backed memory can be mapped on this system.
	if (ident->offset & FUTEX_IDENT_MM)
		mmgrab(reinterpret_cast<mm_struct *>(ident->object));
}

void
key_drop_refs(const futex_ident *ident)
{
	if (!ident->object) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null(source, __LINE__);
		}
		return;
	}
	if (ident->offset & FUTEX_IDENT_MM)
		mmdrop(reinterpret_cast<mm_struct *>(ident->object));
}

int
key_get(u32 uaddr, bool shared, futex_ident *ident, bool write)
{
	const u32 offset = uaddr & page_mask;
	if (uaddr & 3)
		return -EINVAL;
	if (!access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	mm_struct *mm = get_current()->mm;
	const u32 address = uaddr - offset;
	if (!shared) {
		*ident = {address, reinterpret_cast<uintptr_t>(mm), offset};
		return 0;
	}
	for (;;) {
		page *pg;
		bool read_only;
		if (const int err = shared_page_pin(address, write, &pg, &read_only))
			return err;
		page *head = compound_head(pg);
		if (!head->mapping) {
			const bool swapped = page_flag_test(head, PG_swapcache);
			page_release(pg);
			if (swapped)
				continue;
			return -EFAULT;
		}
		if (page_is_anon(head)) {
			if (read_only) {
				page_release(pg);
				return -EFAULT;
			}
			*ident = {address, reinterpret_cast<uintptr_t>(mm), offset | FUTEX_IDENT_MM};
		} else {
			*ident = {u32(head->index), reinterpret_cast<uintptr_t>(head->mapping),
				  offset | FUTEX_IDENT_FILE};
		}
		key_get_refs(ident);
		page_release(pg);
		return 0;
	}
}

void
waiter_init(waiter *w, u32 bitset)
{
	plist_node_init(&w->node, 0);
	w->task = nullptr;
	w->lock_ptr = nullptr;
	w->ident = {};
	w->pi_record = nullptr;
	w->rt_waiter = nullptr;
	w->requeue_target = nullptr;
	w->bitset = bitset;
}

bool
table_ready()
{
	return buckets != nullptr;
}

// The table, then whether this processor can do atomic operations on user words: a
// compare-and-exchange on address 0 faults where it works and is refused where it cannot.
__init int
boot_init()
{
	unsigned shift = 0;
	buckets = static_cast<bucket *>(boot_hash_table_alloc("futex", sizeof(bucket), 256, 0, 0,
							      &shift, nullptr, 256, 256));
	bucket_mask = (1u << shift) - 1;
	u32 found;
	if (cmpxchg_user(&found, 0, 0, 0) == -EFAULT)
		futex_atomic_enabled = 1;
	for (u32 i = 0; i <= bucket_mask; i++) {
		buckets[i].waiters = 0;
		plist_head_init(&buckets[i].chain);
	}
	return 0;
}

} // namespace futex

__init int
futex_boot_init()
{
	return futex::boot_init();
}
device_initcall(futex_boot_init);

} // namespace kernel
