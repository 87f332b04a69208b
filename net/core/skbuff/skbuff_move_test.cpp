// Moving data between buffers on a small fixture: a linear part and two fragments in pages
// whose bytes follow one pattern by stream offset, so that every move can be checked by
// reading both buffers back (copy bits across the fragments) and by the page counts.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/string.h>

namespace kernel {

namespace {

u8
move_pattern(unsigned i)
{
	return static_cast<u8>(i * 13 + 5);
}

// linear bytes, then fragments of the given sizes, each in a page of its own at offset
// 100; null when out of memory.
sk_buff *
paged_skb(unsigned linear, const unsigned *frags, unsigned count, unsigned first = 0)
{
	sk_buff *skb = alloc_skb(linear + 128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *h = skb_put(skb, linear);
	for (unsigned i = 0; i < linear; i++)
		h[i] = move_pattern(first + i);
	unsigned at = first + linear;
	for (unsigned k = 0; k < count; k++) {
		page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
		if (!pg) {
			kfree_skb(skb);
			return nullptr;
		}
		u8 *p = static_cast<u8 *>(page_address(pg)) + 100;
		for (unsigned i = 0; i < frags[k]; i++)
			p[i] = move_pattern(at + i);
		skb_add_rx_frag(skb, static_cast<int>(k), pg, 100, static_cast<int>(frags[k]),
				frags[k]);
		at += frags[k];
	}
	return skb;
}

bool
reads_back(const sk_buff *skb, unsigned first)
{
	static u8 buf[8192];
	if (skb->len > sizeof(buf) || skb_copy_bits(skb, 0, buf, static_cast<int>(skb->len)))
		return false;
	for (unsigned i = 0; i < skb->len; i++)
		if (buf[i] != move_pattern(first + i))
			return false;
	return true;
}

int
refs(const page *pg)
{
	return page_count_raw(compound_head(const_cast<page *>(pg)));
}

} // namespace

KTEST(skb_move, split_in_the_head_or_inside_a_fragment_keeps_every_byte)
{
	static const unsigned frags[] = {300, 200};
	static const struct {
		unsigned n;
		unsigned first_frags;	// fragments left in the first buffer
		unsigned second_frags;
		bool shared_page;	// the cut is inside a fragment
	} rows[] = {
		{40, 0, 2, false},	// inside the linear part
		{100, 0, 2, false},	// at the end of the linear part
		{250, 1, 2, true},	// inside the first fragment
		{400, 1, 1, false},	// between the fragments
		{450, 2, 1, true},	// inside the second fragment
	};
	for (const auto &row : rows) {
		sk_buff *a = paged_skb(100, frags, 2);
		sk_buff *b = alloc_skb(200, GFP_KERNEL);
		KTEST_ASSERT(a && b);
		page *p0 = skb_shinfo(a)->page_frags[0].pg, *p1 = skb_shinfo(a)->page_frags[1].pg;
		skb_split(a, b, row.n);
		KTEST_EXPECT_EQ(a->len, row.n);
		KTEST_EXPECT_EQ(b->len, 600 - row.n);
		KTEST_EXPECT(reads_back(a, 0));
		KTEST_EXPECT(reads_back(b, row.n));
		KTEST_EXPECT_EQ(skb_shinfo(a)->frag_count, row.first_frags);
		KTEST_EXPECT_EQ(skb_shinfo(b)->frag_count, row.second_frags);
		const page *cut = row.n < 400 ? p0 : p1;
		KTEST_EXPECT_EQ(refs(cut), row.shared_page ? 2 : 1);
		kfree_skb(a);
		kfree_skb(b);
	}
}

KTEST(skb_move, shift_moves_fragments_and_refuses_without_changing_anything)
{
	static const unsigned tf[] = {100};
	static const unsigned sf[] = {300, 200};
	// The source's first fragment continues the target's last: it grows in place.
	sk_buff *t = paged_skb(0, tf, 1);
	sk_buff *s = paged_skb(0, sf, 2, 100);
	KTEST_ASSERT(t && s);
	skb_page_frag *last = &skb_shinfo(t)->page_frags[0];
	skb_page_frag *first = &skb_shinfo(s)->page_frags[0];
	// Put the source's first fragment right behind the target's in the target's page.
	u8 *behind = skb_frag_address(last) + last->size;
	memcpy(behind, skb_frag_address(first), first->size);
	put_page(first->pg);
	first->pg = last->pg;
	get_page(first->pg);
	first->offset = static_cast<u16>(last->offset + last->size);
	const int before = refs(last->pg);
	KTEST_EXPECT_EQ(skb_shift_frags(t, s, 100), 100);
	KTEST_EXPECT_EQ(skb_shinfo(t)->page_frags[0].size, 200);
	KTEST_EXPECT_EQ(skb_shinfo(s)->page_frags[0].size, 200);
	KTEST_EXPECT_EQ(refs(last->pg), before);
	KTEST_EXPECT(reads_back(t, 0) && reads_back(s, 200));
	// Whole fragments and a split one.
	KTEST_EXPECT_EQ(skb_shift_frags(t, s, 300), 300);
	KTEST_EXPECT_EQ(t->len, 500u);
	KTEST_EXPECT_EQ(s->len, 100u);
	KTEST_EXPECT_EQ(skb_shinfo(s)->frag_count, 1);
	KTEST_EXPECT(reads_back(t, 0) && reads_back(s, 500));
	kfree_skb(t);
	kfree_skb(s);

	// A target with 17 fragments takes nothing, and both stay as they were.
	unsigned many[SKB_MAX_FRAGS];
	for (unsigned &m : many)
		m = 10;
	t = paged_skb(0, many, SKB_MAX_FRAGS);
	s = paged_skb(0, sf, 2, 170);
	KTEST_ASSERT(t && s);
	KTEST_EXPECT_EQ(skb_shift_frags(t, s, 400), 0);
	KTEST_EXPECT_EQ(skb_shift_frags(t, s, 500), 0);
	KTEST_EXPECT(t->len == 170 && s->len == 500 && skb_shinfo(s)->frag_count == 2);
	KTEST_EXPECT(reads_back(t, 0) && reads_back(s, 170));
	kfree_skb(t);
	kfree_skb(s);
}

KTEST(skb_move, coalesce_copies_small_steals_page_heads_and_refuses_clones)
{
	static const unsigned f[] = {3000};
	// Ten bytes into a hundred of tailroom: copied, nothing charged.
	sk_buff *to = alloc_skb(200, GFP_KERNEL);
	sk_buff *from = paged_skb(10, nullptr, 0, 50);
	KTEST_ASSERT(to && from);
	for (unsigned i = 0; i < 50; i++)
		*skb_put(to, 1) = move_pattern(i);
	bool stolen;
	int delta = -1;
	KTEST_EXPECT(skb_try_coalesce(to, from, &stolen, &delta));
	KTEST_EXPECT(!stolen && delta == 0 && to->len == 60 && reads_back(to, 0));
	kfree_skb(from);

	// Paged bytes too many for the tailroom: the fragments move (references with them).
	from = paged_skb(0, f, 1, 60);
	KTEST_ASSERT(from);
	page *pg = skb_shinfo(from)->page_frags[0].pg;
	KTEST_EXPECT(skb_try_coalesce(to, from, &stolen, &delta));
	KTEST_EXPECT(!stolen && to->len == 3060 && reads_back(to, 0));
	KTEST_EXPECT_EQ(skb_shinfo(from)->frag_count, 0);
	KTEST_EXPECT_EQ(refs(pg), 1);
	kfree_skb_partial(from, stolen);

	// Linear data in a page fragment: the page goes along, the head alone is freed.
	void *area = netdev_alloc_frag(2048);
	from = area ? build_skb(area, 2048) : nullptr;
	KTEST_ASSERT(from);
	for (unsigned i = 0; i < 1000; i++)
		*skb_put(from, 1) = move_pattern(3060 + i);
	KTEST_EXPECT(skb_try_coalesce(to, from, &stolen, &delta));
	KTEST_EXPECT(stolen && to->len == 4060 && reads_back(to, 0));
	kfree_skb_partial(from, stolen);

	// Into a clone: refused, nothing changed.
	sk_buff *clone = skb_clone(to, GFP_KERNEL);
	from = paged_skb(0, f, 1, 4060);
	KTEST_ASSERT(clone && from);
	KTEST_EXPECT(!skb_try_coalesce(to, from, &stolen, &delta));
	KTEST_EXPECT(to->len == 4060 && from->len == 3000 && skb_shinfo(from)->frag_count == 1);
	kfree_skb(clone);
	kfree_skb(from);
	kfree_skb(to);
}

KTEST(skb_move, appending_user_data_stops_at_seventeen_fragments)
{
	unsigned many[SKB_MAX_FRAGS];
	for (unsigned &m : many)
		m = 10;
	sk_buff *skb = paged_skb(0, many, SKB_MAX_FRAGS);
	sock *sk = static_cast<sock *>(kzalloc(sizeof(sock), GFP_KERNEL));
	KTEST_ASSERT(skb && sk);
	auto never = [](void *, char *, int, int, int, sk_buff *) { return -1; };
	KTEST_EXPECT_EQ(skb_append_datato_frags(sk, skb, never, nullptr, 100), -EMSGSIZE);
	KTEST_EXPECT_EQ(skb->len, 170u);
	kfree(sk);
	kfree_skb(skb);
}

// A zero-copy clone copies what must be copied (a kmalloc head) and references the pages:
// every byte reads back, a shorter length cuts the last fragment, and the pages are
// released with the copy. A length that fits the target's tail room is plainly copied.
KTEST(skb_move, zerocopy_references_the_pages_and_copies_the_head)
{
	const unsigned frags[] = {300, 500};
	sk_buff *from = paged_skb(100, frags, 2);
	KTEST_ASSERT(from);
	const page *p0 = skb_shinfo(from)->page_frags[0].pg;
	const page *p1 = skb_shinfo(from)->page_frags[1].pg;
	const unsigned hlen = skb_zerocopy_headlen(from);
	KTEST_EXPECT_EQ(hlen, 100u);
	static constexpr struct {
		int len;
		unsigned frags;
		unsigned last_size;
	} rows[] = {{900, 2, 500}, {600, 2, 200}, {400, 1, 300}};
	for (const auto &r : rows) {
		sk_buff *to = alloc_skb(hlen, GFP_KERNEL);
		KTEST_ASSERT(to);
		KTEST_EXPECT_EQ(skb_zerocopy(to, from, r.len, int(hlen)), 0);
		KTEST_EXPECT_EQ(to->len, unsigned(r.len));
		KTEST_EXPECT_EQ(skb_headlen(to), hlen);
		KTEST_EXPECT_EQ(skb_shinfo(to)->frag_count, r.frags);
		KTEST_EXPECT_EQ(skb_shinfo(to)->page_frags[r.frags - 1].size, r.last_size);
		KTEST_EXPECT(reads_back(to, 0));
		KTEST_EXPECT_EQ(refs(p0), 2);
		KTEST_EXPECT_EQ(refs(p1), r.frags == 2 ? 2 : 1);
		kfree_skb(to);
		KTEST_EXPECT(refs(p0) == 1 && refs(p1) == 1);
	}
	sk_buff *roomy = alloc_skb(2048, GFP_KERNEL);
	KTEST_ASSERT(roomy);
	KTEST_EXPECT_EQ(skb_zerocopy(roomy, from, 900, int(hlen)), 0);
	KTEST_EXPECT(skb_headlen(roomy) == 900 && !skb_shinfo(roomy)->frag_count);
	KTEST_EXPECT(reads_back(roomy, 0));
	kfree_skb(roomy);
	kfree_skb(from);
}

// Appended user data lands in the sock's page, in fragments that continue each other's
// bytes, charged to the buffer and the sock's write memory.
KTEST(skb_move, appending_user_data_fills_fragments_from_the_socks_page)
{
	static u8 source[5000];
	for (unsigned i = 0; i < sizeof(source); i++)
		source[i] = move_pattern(40 + i);
	const unsigned head[] = {40};
	sk_buff *skb = paged_skb(0, head, 1);
	sock *sk = static_cast<sock *>(kzalloc(sizeof(sock), GFP_KERNEL));
	KTEST_ASSERT(skb && sk);
	sk->allocation = GFP_KERNEL;
	auto copy = [](void *from, char *to, int offset, int len, int, sk_buff *) {
		memcpy(to, static_cast<const u8 *>(from) + offset, unsigned(len));
		return 0;
	};
	const unsigned mem = skb->mem_size;
	KTEST_EXPECT_EQ(skb_append_datato_frags(sk, skb, copy, source, 3000), 0);
	KTEST_EXPECT_EQ(skb_append_datato_frags(sk, skb, copy, source + 3000, 2000), 0);
	KTEST_EXPECT_EQ(skb->len, 5040u);
	KTEST_EXPECT_EQ(skb->data_len, 5040u);
	KTEST_EXPECT_EQ(skb->mem_size, mem + 5000);
	KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 5000);
	KTEST_EXPECT(reads_back(skb, 0));
	KTEST_EXPECT(skb_shinfo(skb)->frag_count >= 2);
	kfree_skb(skb);
	if (sk->frag.pg)
		put_page(sk->frag.pg);
	kfree(sk);
}

} // namespace kernel
