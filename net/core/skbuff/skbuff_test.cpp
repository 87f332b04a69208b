// Socket buffers: the sizes every later layer's accounting rests on, sharing (clones, fast
// clones, expansion under a clone), the page-fragment cache's bias, the walkers over a
// buffer made of a linear part, two page fragments and a chain, checksums at odd offsets,
// reshaping, splicing into a pipe and queues. Every case ends with as many heads, pairs
// and data areas out as it started with.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/kmalloc_block.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/scatterlist.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/textsearch.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/splice.h>

namespace kernel {

namespace {

// Checks at scope exit that nothing the case allocated is still out.
class usage_check {
public:
	explicit usage_check(ktest_result *self) : self_(self), start_(skb_usage_now()) {}
	~usage_check()
	{
		ktest_result *ktest_self = self_;
		skb_usage now = skb_usage_now();
		KTEST_EXPECT_EQ(now.heads, start_.heads);
		KTEST_EXPECT_EQ(now.pairs, start_.pairs);
		KTEST_EXPECT_EQ(now.areas, start_.areas);
	}

private:
	ktest_result *self_;
	skb_usage start_;
};

u8
pattern_at(int i)
{
	return static_cast<u8>(i * 7 + 3);
}

// A buffer of 260 bytes: 100 linear, fragments of 50 and 70 bytes at odd page offsets,
// then a chained buffer of 40 linear bytes. Byte i holds pattern_at(i).
constexpr int layout_head = 100, layout_frag0 = 50, layout_frag1 = 70, layout_chain = 40;
constexpr int layout_len = layout_head + layout_frag0 + layout_frag1 + layout_chain;

sk_buff *
layered_skb()
{
	sk_buff *skb = alloc_skb(layout_head, GFP_KERNEL);
	sk_buff *chain = alloc_skb(layout_chain, GFP_KERNEL);
	page *p0 = kernel_pages_alloc(GFP_KERNEL, 0);
	page *p1 = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!skb || !chain || !p0 || !p1) {
		kfree_skb(skb);
		kfree_skb(chain);
		if (p0)
			put_page(p0);
		if (p1)
			put_page(p1);
		return nullptr;
	}
	skb_reserve(skb, 0);
	u8 *h = skb_put(skb, layout_head);
	for (int i = 0; i < layout_head; i++)
		h[i] = pattern_at(i);
	skb_shared_block *shinfo = skb_shinfo(skb);
	shinfo->page_frags[0] = {p0, 1001, layout_frag0};
	shinfo->page_frags[1] = {p1, 3, layout_frag1};
	shinfo->frag_count = 2;
	for (int i = 0; i < layout_frag0; i++)
		skb_frag_address(&shinfo->page_frags[0])[i] = pattern_at(layout_head + i);
	for (int i = 0; i < layout_frag1; i++)
		skb_frag_address(&shinfo->page_frags[1])[i] = pattern_at(layout_head + layout_frag0 + i);
	u8 *c = skb_put(chain, layout_chain);
	for (int i = 0; i < layout_chain; i++)
		c[i] = pattern_at(layout_head + layout_frag0 + layout_frag1 + i);
	shinfo->frag_chain = chain;
	skb->data_len = layout_frag0 + layout_frag1 + layout_chain;
	skb->len = layout_len;
	return skb;
}

bool
matches_pattern(const u8 *p, int from, int len)
{
	for (int i = 0; i < len; i++)
		if (p[i] != pattern_at(from + i))
			return false;
	return true;
}

// RFC 1071 over bytes in memory order, as the processor's little-endian sums see them.
u16
plain_internet_checksum(const u8 *p, int len)
{
	u32 sum = 0;
	for (int i = 0; i + 1 < len; i += 2)
		sum += static_cast<u32>(p[i]) | static_cast<u32>(p[i + 1]) << 8;
	if (len & 1)
		sum += p[len - 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return static_cast<u16>(~sum);
}

// Offsets around every boundary of the layered buffer.
constexpr int layout_points[] = {0, 1, 99, 100, 101, 149, 150, 151, 219, 220, 221, 259, 260};

} // namespace

KTEST(skbuff, allocation_sizes_follow_the_size_classes)
{
	usage_check check(ktest_self);
	struct {
		unsigned size;
		int tailroom;
		unsigned mem_size;
	} const cases[] = {
		{0, 64, 448},		// 192 asked, 256 class
		{100, 320, 704},	// 320 asked, 512 class
		{4000, 8000, 8384},	// 4192 asked, 8192 class
	};
	// The usual allocation pops a head (or a fast-clone pair) and an area together; a
	// zeroing one, or one while reserve users exist, takes the general path: the same
	// buffer either way.
	enum class way { usual, zeroed, reserve_users };
	const way ways[] = {way::usual, way::zeroed, way::reserve_users};
	const bool pairs[] = {false, true};
	for (const bool pair : pairs) {
		for (const way w : ways) {
			for (const auto &c : cases) {
				if (w == way::reserve_users)
					mm_reserve_users_inc();
				const gfp_t gfp =
					w == way::zeroed ? GFP_KERNEL | __GFP_ZERO : GFP_KERNEL;
				sk_buff *skb =
					pair ? alloc_skb_fclone(c.size, gfp) : alloc_skb(c.size, gfp);
				if (w == way::reserve_users)
					mm_reserve_users_dec();
				KTEST_EXPECT(skb);
				if (!skb)
					continue;
				if (pair) {
					const auto *p = reinterpret_cast<skb_fclone_pair *>(skb);
					KTEST_EXPECT_EQ(p->second.fclone_state, FCLONE_SPARE);
					KTEST_EXPECT(!p->second.from_reserves);
					KTEST_EXPECT_EQ(atomic_read(&p->pair_refs), 1);
				}
				KTEST_EXPECT(!skb->from_reserves);
				KTEST_EXPECT_EQ(skb_tailroom(skb), c.tailroom);
				KTEST_EXPECT_EQ(skb->mem_size, c.mem_size);
				KTEST_EXPECT_EQ(skb_headroom(skb), 0u);
				KTEST_EXPECT_EQ(skb->len, 0u);
				KTEST_EXPECT_EQ(skb->l2_off, SKB_OFFSET_UNSET);
				KTEST_EXPECT_EQ(skb->l4_off, SKB_OFFSET_UNSET);
				KTEST_EXPECT_EQ(atomic_read(&skb_shinfo(skb)->data_refs), 1);
				KTEST_EXPECT(!skb->head_in_page);
				KTEST_EXPECT_EQ(skb->fclone_state,
						pair ? FCLONE_ORIGINAL : FCLONE_NONE);
				kfree_skb(skb);
			}
		}
	}
	KTEST_EXPECT(!alloc_skb(0xfffffff0u, GFP_KERNEL));
	kfree_skb(nullptr);
}

KTEST(skbuff, device_buffers_come_from_fragments_unless_large_or_sleeping)
{
	usage_check check(ktest_self);
	struct {
		unsigned length;
		gfp_t gfp;
		bool in_page;
		int tailroom;
		unsigned mem_size;
	} const cases[] = {
		{1500, GFP_ATOMIC, true, 1504, 1952},	// a 1760-byte fragment
		{1500, GFP_KERNEL, false, 2048 - 192 - 64, 2048 + 192},	// 1760 asked: 2048 class
		{3900, GFP_ATOMIC, false, 8192 - 192 - 64, 8192 + 192},	// fragment above 4096
	};
	for (const auto &c : cases) {
		sk_buff *skb = __netdev_alloc_skb(nullptr, c.length, c.gfp);
		KTEST_EXPECT(skb);
		if (!skb)
			continue;
		KTEST_EXPECT_EQ(skb->head_in_page, c.in_page);
		KTEST_EXPECT_EQ(skb_headroom(skb), NET_SKB_PAD);
		KTEST_EXPECT_EQ(skb_tailroom(skb), c.tailroom);
		KTEST_EXPECT_EQ(skb->mem_size, c.mem_size);
		kfree_skb(skb);
	}
	sk_buff *aligned = __netdev_alloc_skb_ip_align(nullptr, 1500, GFP_ATOMIC);
	KTEST_EXPECT(aligned && skb_headroom(aligned) == NET_SKB_PAD + NET_IP_ALIGN);
	kfree_skb(aligned);
}

// Buffers freed in a run longer than any per-CPU array, with and without reserve users:
// the quick free takes the first ones, the general free those that find an array full,
// hold the last reference on their page block or meet reserve users. Every head, area and
// block goes back once: the counts return, the next run gets distinct heads and areas, and
// no page block stays out. Areas of pages and vmalloc areas take the general free too.
KTEST(skbuff, a_long_run_of_frees_gives_every_head_area_and_block_back_once)
{
	usage_check check(ktest_self);
	constexpr unsigned run = 300;
	static sk_buff *skbs[run];
	enum class kind { plain_small, plain_large, receive };
	const kind kinds[] = {kind::plain_small, kind::plain_large, kind::receive};
	const bool reserve_users[] = {false, true};
	for (const bool reserves : reserve_users) {
		for (const kind k : kinds) {
			// The first run may grow the caches; the second must reuse what it freed.
			long free_pages = 0;
			for (int pass = 0; pass < 2; pass++) {
				if (pass)
					free_pages = global_page_state(NR_FREE_PAGES);
				if (reserves)
					mm_reserve_users_inc();
				unsigned made = 0;
				for (; made < run; made++) {
					skbs[made] = k == kind::receive
							     ? __netdev_alloc_skb(nullptr, 64, GFP_ATOMIC)
							     : alloc_skb(k == kind::plain_small ? 64 : 1500,
									 GFP_ATOMIC);
					if (!skbs[made])
						break;
				}
				if (reserves)
					mm_reserve_users_dec();
				KTEST_EXPECT_EQ(made, run);
				unsigned repeated = 0;
				for (unsigned i = 0; i < made; i++)
					for (unsigned j = 0; j < i; j++)
						repeated += skbs[i] == skbs[j] ||
							    skbs[i]->head == skbs[j]->head;
				KTEST_EXPECT_EQ(repeated, 0u);
				if (reserves)
					mm_reserve_users_inc();
				for (unsigned i = 0; i < made; i++)
					kfree_skb(skbs[i]);
				if (reserves)
					mm_reserve_users_dec();
			}
			// The fragment cache keeps its current block, and single pages may wait on
			// the per-CPU lists; a block left out would be more.
			const netdev_frag_cache *nc = netdev_frag_cache_get();
			const long kept = static_cast<long>(nc->size / PAGE_SIZE) + 1;
			KTEST_EXPECT(global_page_state(NR_FREE_PAGES) + kept >= free_pages);
		}
	}
	// Areas no kmalloc class holds go back by the general free: a block of pages and a
	// vmalloc area.
	const long free_pages = global_page_state(NR_FREE_PAGES);
	for (int i = 0; i < 8; i++) {
		void *pages = kmalloc_order(PAGE_SIZE << 2, GFP_KERNEL, 2);
		sk_buff *skb = pages ? build_skb(pages, 0) : nullptr;
		KTEST_EXPECT(skb != nullptr);
		if (!skb)
			kfree(pages);
		kfree_skb(skb);
		skb = alloc_skb_vmalloc(3 * PAGE_SIZE);
		KTEST_EXPECT(skb != nullptr);
		kfree_skb(skb);
	}
	KTEST_EXPECT(global_page_state(NR_FREE_PAGES) + 1 >= free_pages);
}

// The release of a plain buffer gives its area to the class that holds it: by the key the
// allocation left in the head while that names the area, by the area's page when the area
// was replaced, shared or the key names another block. The class's array hands the area
// out again first.
KTEST(skbuff, a_released_area_goes_back_to_the_class_that_holds_it)
{
	usage_check check(ktest_self);
	enum class change { none, expanded, cloned, foreign_key };
	const change changes[] = {change::none, change::expanded, change::cloned,
				  change::foreign_key};
	for (const change c : changes) {
		irq_guard irqs_off;
		sk_buff *skb = alloc_skb(100, GFP_ATOMIC);
		KTEST_ASSERT(skb != nullptr);
		u8 *first_area = skb->head;
		sk_buff *clone = nullptr;
		void *foreign = nullptr;
		if (c == change::expanded)
			KTEST_EXPECT_EQ(pskb_expand_head(skb, 0, 1000, GFP_ATOMIC), 0);
		if (c == change::cloned)
			clone = skb_clone(skb, GFP_ATOMIC);
		if (c == change::foreign_key) {
			// A key that names another block of another class.
			foreign = kmalloc(2048, GFP_ATOMIC);
			KTEST_ASSERT(foreign != nullptr);
			skb->area_class = kmalloc_block_key(foreign, kmalloc_class_index(2048));
		}
		u8 *area = skb->head;
		const size_t area_size = ksize(area);
		KTEST_EXPECT_EQ(area_size, c == change::expanded ? 2048u : 512u);
		kfree_skb(skb);
		kfree_skb(clone);
		void *again = kmalloc(area_size, GFP_ATOMIC);
		KTEST_EXPECT(again == area);
		kfree(again);
		if (c == change::expanded) {
			// The old area went back by the general free, to its own class.
			void *old = kmalloc(512, GFP_ATOMIC);
			KTEST_EXPECT(old == first_area);
			kfree(old);
		}
		kfree(foreign);
	}
}

// A receive buffer's head comes from the slab as the last one freed left it: everything but
// the fields a new head sets must read zero, and the page and reserve bits must follow the
// block the fragment came from.
KTEST(skbuff, a_receive_buffer_head_keeps_nothing_of_the_last_one)
{
	usage_check check(ktest_self);
	netdev_frag_cache *nc = const_cast<netdev_frag_cache *>(netdev_frag_cache_get());
	const bool reserve_blocks[] = {false, true};
	for (const bool reserve_block : reserve_blocks) {
		// The same head goes out again, as the per-CPU array gives the last freed first
		// (any other head must be as clean).
		sk_buff *old = __netdev_alloc_skb(nullptr, 64, GFP_ATOMIC);
		KTEST_ASSERT(old);
		old->packet_type = 3;
		old->ip_summed = CSUM_PARTIAL;
		old->ignore_dont_fragment = 1;
		old->tx_queue_index = 7;
		old->was_peeked = 1;
		old->more_to_send = 1;
		old->priority = old->mark = old->flow_hash = 0x5a5a5a5a;
		old->vlan_tag = 0x1005;
		old->protocol = 0x0008;
		old->l3_off = 30;
		memset(old->control_block, 0xa5, sizeof old->control_block);
		page *block = nc->pg;
		u8 *mark = reinterpret_cast<u8 *>(&block->index);
		const u8 mark_before = *mark;
		kfree_skb(old);
		*mark = reserve_block;
		sk_buff *skb = __netdev_alloc_skb(nullptr, 64, GFP_ATOMIC);
		*mark = mark_before;
		KTEST_ASSERT(skb);
		KTEST_EXPECT_EQ(skb->head_in_page, 1);
		if (compound_head(virt_to_page(skb->head)) == block)
			KTEST_EXPECT_EQ(skb->from_reserves, reserve_block);
		KTEST_EXPECT(!skb->packet_type && skb->ip_summed == CSUM_NONE &&
			     !skb->ignore_dont_fragment && !skb->tx_queue_index);
		KTEST_EXPECT(!skb->was_peeked && !skb->more_to_send && !skb->data_shared);
		KTEST_EXPECT(!skb->priority && !skb->mark && !skb->flow_hash && !skb->vlan_tag);
		KTEST_EXPECT(!skb->protocol && !skb->l3_off);
		KTEST_EXPECT(skb->l2_off == SKB_OFFSET_UNSET && skb->l4_off == SKB_OFFSET_UNSET);
		u8 zero[sizeof skb->control_block] = {};
		KTEST_EXPECT(!memcmp(skb->control_block, zero, sizeof zero));
		KTEST_EXPECT_EQ(atomic_read(&skb->refs), 1);
		KTEST_EXPECT_EQ(skb->fclone_state, FCLONE_NONE);
		kfree_skb(skb);
	}
}

namespace {

// Sets every field a holder may write to a value no new head has, keeping only what the
// release reads to find its way: the allocation's bits, no counted route (an odd dst_ref
// is a borrowed one) and no records.
void
dirty_every_field(sk_buff *skb)
{
	const unsigned fclone_state = skb->fclone_state;
	const bool in_page = skb->head_in_page, reserves = skb->from_reserves;
	memset(skb, 0xff, __builtin_offsetof(sk_buff, owner_release));
	constexpr size_t after_records = __builtin_offsetof(sk_buff, len);
	memset(reinterpret_cast<u8 *>(skb) + after_records, 0xff,
	       __builtin_offsetof(sk_buff, tail) - after_records);
	skb->data_shared = skb->payload_only = 0;
	skb->fclone_state = fclone_state & 3;
	skb->head_in_page = in_page;
	skb->from_reserves = reserves;
	skb_shared_block *shinfo = skb_shinfo(skb);
	shinfo->gso_size = shinfo->gso_segment_count = shinfo->gso_type = 0xffff;
	shinfo->hw_stamp = ~0ull;
	shinfo->stamp_key = shinfo->ipv6_frag_id = ~0u;
}

// Whether the head is as allocation leaves a new one: everything before tail zero but
// the unset link and transport offsets and the bits allocation decides, one reference,
// and the shared block's first 32 bytes zero with one data reference.
bool
head_is_fresh(const sk_buff *skb, unsigned fclone_state)
{
	sk_buff copy;
	memcpy(&copy, skb, sizeof copy);
	if (copy.l2_off != SKB_OFFSET_UNSET || copy.l4_off != SKB_OFFSET_UNSET ||
	    copy.fclone_state != fclone_state || atomic_read(&copy.refs) != 1)
		return false;
	copy.l2_off = copy.l4_off = 0;
	copy.fclone_state = 0;
	copy.head_in_page = copy.from_reserves = 0;
	static const u8 zero[__builtin_offsetof(sk_buff, tail)] = {};
	static const u8 zero_block[__builtin_offsetof(skb_shared_block, data_refs)] = {};
	return !memcmp(&copy, zero, sizeof zero) &&
	       !memcmp(skb_shinfo(skb), zero_block, sizeof zero_block) &&
	       atomic_read(&skb_shinfo(skb)->data_refs) == 1;
}

} // namespace

// Each way a head is made, after a head of the same kind had every field set and went back:
// the usual receive buffer and the usual plain buffer from the per-CPU arrays, a head around
// a given area, a fast-clone pair, and the general path that zeroes.
KTEST(skbuff, every_kind_of_new_head_looks_fresh_after_a_dirty_one_went_back)
{
	usage_check check(ktest_self);
	struct {
		const char *kind;
		sk_buff *(*make)();
		unsigned fclone_state;
	} const kinds[] = {
		{"receive", [] { return __netdev_alloc_skb(nullptr, 64, GFP_ATOMIC); }, FCLONE_NONE},
		{"plain", [] { return alloc_skb(200, GFP_ATOMIC); }, FCLONE_NONE},
		{"zeroed", [] { return alloc_skb(200, GFP_ATOMIC | __GFP_ZERO); }, FCLONE_NONE},
		{"around an area",
		 [] {
			 void *area = kmalloc(1024, GFP_ATOMIC);
			 sk_buff *skb = area ? build_skb(area, 0) : nullptr;
			 if (area && !skb)
				 kfree(area);
			 return skb;
		 },
		 FCLONE_NONE},
		{"fast-clone pair", [] { return alloc_skb_fclone(200, GFP_ATOMIC); }, FCLONE_ORIGINAL},
	};
	for (const auto &k : kinds) {
		sk_buff *old = k.make();
		KTEST_ASSERT(old);
		dirty_every_field(old);
		kfree_skb(old);
		sk_buff *skb = k.make();
		KTEST_ASSERT(skb);
		if (!head_is_fresh(skb, k.fclone_state))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: the new head is not fresh", k.kind);
		kfree_skb(skb);
	}
}

KTEST(skbuff, buffers_with_fragments_take_at_most_seventeen_pages)
{
	usage_check check(ktest_self);
	int err = 0;
	KTEST_EXPECT(!alloc_skb_with_frags(128, 70000, 0, &err, GFP_KERNEL));
	KTEST_EXPECT_EQ(err, -EMSGSIZE);

	struct {
		unsigned data_len;
		int order;
		unsigned frags;
		unsigned last_size;
	} const cases[] = {
		{65536, 0, 16, 4096},
		{65536 + 100, 0, 17, 100},
		{65536, 3, 2, 32768},
		{5000, 3, 1, 5000},	// two pages: one order-1 block
		{0, 3, 0, 0},		// the linear part alone
	};
	for (const auto &c : cases) {
		sk_buff *skb = alloc_skb_with_frags(128, c.data_len, c.order, &err, GFP_KERNEL);
		KTEST_EXPECT(skb);
		if (!skb)
			continue;
		const skb_shared_block *shinfo = skb_shinfo(skb);
		KTEST_EXPECT_EQ(shinfo->frag_count, c.frags);
		if (c.frags)
			KTEST_EXPECT_EQ(shinfo->page_frags[shinfo->frag_count - 1].size, c.last_size);
		KTEST_EXPECT_EQ(skb_tailroom(skb), 512 - 192);
		const unsigned pages = (c.data_len + 4095) / 4096;
		KTEST_EXPECT_EQ(skb->mem_size, 512u + 192 + pages * 4096);	// 320 asked for 128
		kfree_skb(skb);
	}
}

KTEST(skbuff, fragment_cache_counts_fragments_by_its_bias)
{
	usage_check check(ktest_self);
	const netdev_frag_cache *nc = netdev_frag_cache_get();
	void *first = netdev_alloc_frag(1760);
	KTEST_ASSERT(first);
	KTEST_EXPECT(nc->pg);
	page *block = nc->pg;
	const int out_before = page_count_raw(block) - static_cast<int>(nc->bias);
	void *more[3];
	for (auto &m : more)
		m = netdev_alloc_frag(1760);
	if (nc->pg == block) {
		// The count holds the fragments out plus the bias not yet used.
		KTEST_EXPECT_EQ(page_count_raw(block) - static_cast<int>(nc->bias), out_before + 3);
		KTEST_EXPECT_EQ(static_cast<u8 *>(more[0]) - static_cast<u8 *>(first), 1760);
	}
	for (auto &m : more)
		netdev_frag_free(m);
	netdev_frag_free(first);

	// With every fragment back, a used-up block is taken again from its start.
	block = nc->pg;
	const unsigned per_block = nc->size / 1760u;
	bool reused = false;
	for (unsigned i = 0; i <= per_block + 1; i++) {
		void *f = netdev_alloc_frag(1760);
		if (!f)
			break;
		if (nc->pg == block && nc->offset == 1760 && i)
			reused = f == page_address(block);
		netdev_frag_free(f);
	}
	KTEST_EXPECT(reused);
	KTEST_EXPECT_EQ(page_count_raw(nc->pg), static_cast<int>(nc->bias));

	// A fragment larger than any block is refused rather than carved past the end.
	KTEST_EXPECT(!netdev_frag_alloc(40000, GFP_ATOMIC));
}

KTEST(skbuff, clone_keeps_its_data_when_the_sibling_expands)
{
	usage_check check(ktest_self);
	sk_buff *skb = alloc_skb(200, GFP_KERNEL);
	if (!skb)
		return;
	skb_reserve(skb, 16);
	u8 *d = skb_put(skb, 100);
	for (int i = 0; i < 100; i++)
		d[i] = pattern_at(i);
	sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	KTEST_EXPECT(clone && skb_cloned(skb) && skb_cloned(clone));
	if (!clone) {
		kfree_skb(skb);
		return;
	}
	KTEST_EXPECT(clone->data == skb->data && clone->len == 100);
	KTEST_EXPECT_EQ(atomic_read(&skb_shinfo(skb)->data_refs), 2);

	KTEST_EXPECT_EQ(pskb_expand_head(skb, 64, 32, GFP_ATOMIC), 0);
	KTEST_EXPECT(skb->data != clone->data);
	KTEST_EXPECT_EQ(atomic_read(&skb_shinfo(skb)->data_refs), 1);
	KTEST_EXPECT(!skb_cloned(skb) && !skb_cloned(clone));
	KTEST_EXPECT_EQ(skb_headroom(skb), 80u);
	memset(skb->data, 0, skb->len);
	KTEST_EXPECT(matches_pattern(clone->data, 0, 100));
	KTEST_EXPECT_EQ(atomic_read(&skb_shinfo(clone)->data_refs), 1);
	kfree_skb(skb);
	KTEST_EXPECT(matches_pattern(clone->data, 0, 100));
	kfree_skb(clone);
}

KTEST(skbuff, fast_clones_use_the_companion_head_once_at_a_time)
{
	usage_check check(ktest_self);
	// Freed in both orders: the clone first, then the original first.
	for (int order = 0; order < 2; order++) {
		sk_buff *skb = alloc_skb_fclone(100, GFP_KERNEL);
		if (!skb)
			return;
		auto *pair = reinterpret_cast<skb_fclone_pair *>(skb);
		KTEST_EXPECT_EQ(skb->fclone_state, FCLONE_ORIGINAL);
		KTEST_EXPECT_EQ(pair->second.fclone_state, FCLONE_SPARE);
		KTEST_EXPECT_EQ(atomic_read(&pair->pair_refs), 1);

		sk_buff *c1 = skb_clone(skb, GFP_ATOMIC);
		sk_buff *c2 = skb_clone(skb, GFP_ATOMIC);
		KTEST_EXPECT(c1 == &pair->second && c1->fclone_state == FCLONE_CLONE);
		KTEST_EXPECT(c2 && c2 != &pair->second && c2->fclone_state == FCLONE_NONE);
		KTEST_EXPECT_EQ(atomic_read(&pair->pair_refs), 2);
		kfree_skb(c1);
		KTEST_EXPECT_EQ(pair->second.fclone_state, FCLONE_SPARE);
		sk_buff *c3 = skb_clone(skb, GFP_ATOMIC);
		KTEST_EXPECT(c3 == &pair->second);
		kfree_skb(c2);
		if (order == 0) {
			kfree_skb(c3);
			KTEST_EXPECT_EQ(atomic_read(&pair->pair_refs), 1);
			kfree_skb(skb);
		} else {
			const int pairs = skb_usage_now().pairs;
			kfree_skb(skb);
			KTEST_EXPECT_EQ(skb_usage_now().pairs, pairs);	// the clone keeps the pair
			KTEST_EXPECT_EQ(atomic_read(&pair->pair_refs), 1);
			KTEST_EXPECT_EQ(c3->len, 0u);
			kfree_skb(c3);
		}
	}
}

KTEST(skbuff, copy_bits_at_every_boundary_and_one_byte_past_the_end)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	if (!skb)
		return;
	u8 out[layout_len + 8];
	for (int from : layout_points)
		for (int to : layout_points) {
			if (to < from)
				continue;
			memset(out, 0, sizeof(out));
			const int err = skb_copy_bits(skb, from, out, to - from);
			KTEST_EXPECT_EQ(err, 0);
			if (!err && !matches_pattern(out, from, to - from))
				ktest_fail(ktest_self, __FILE__, __LINE__, "bytes %d-%d differ", from, to);
		}
	struct {
		int offset;
		int len;
		int result;
	} const edges[] = {
		{layout_len, 0, 0},
		{layout_len - 1, 2, -EFAULT},
		{0, layout_len + 1, -EFAULT},
		{layout_len + 1, 0, -EFAULT},
		{10, -1, -EFAULT},
		{0x7fffffff, 0x7fffffff, -EFAULT},
		{-1, 1, -EFAULT},	// no headroom to reach into
	};
	for (const auto &e : edges)
		KTEST_EXPECT_EQ(skb_copy_bits(skb, e.offset, out, e.len), e.result);

	// Writing goes to the same places.
	u8 in[layout_len];
	for (int i = 0; i < layout_len; i++)
		in[i] = static_cast<u8>(~pattern_at(i));
	KTEST_EXPECT_EQ(skb_store_bits(skb, 99, in + 99, 123), 0);
	KTEST_EXPECT_EQ(skb_store_bits(skb, 250, in, 11), -EFAULT);
	KTEST_EXPECT_EQ(skb_copy_bits(skb, 0, out, layout_len), 0);
	KTEST_EXPECT(matches_pattern(out, 0, 99) && matches_pattern(out + 222, 222, layout_len - 222));
	KTEST_EXPECT(memcmp(out + 99, in + 99, 123) == 0);
	kfree_skb(skb);
}

KTEST(skbuff, checksums_at_odd_offsets_equal_the_plain_internet_checksum)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	if (!skb)
		return;
	u8 flat[layout_len];
	KTEST_EXPECT_EQ(skb_copy_bits(skb, 0, flat, layout_len), 0);
	struct {
		int offset;
		int len;
	} const ranges[] = {{1, 259}, {101, 77}, {151, 100}, {3, 218}, {149, 2}, {0, 260}, {221, 39}};
	for (const auto &r : ranges) {
		const u16 want = plain_internet_checksum(flat + r.offset, r.len);
		KTEST_EXPECT_EQ(csum_fold(skb_checksum(skb, r.offset, r.len, 0)), want);
		u8 copy[layout_len];
		const u32 sum = skb_copy_and_csum_bits(skb, r.offset, copy, r.len, 0);
		KTEST_EXPECT_EQ(csum_fold(sum), want);
		KTEST_EXPECT(matches_pattern(copy, r.offset, r.len));
	}
	kfree_skb(skb);
}

KTEST(skbuff, partial_checksums_are_completed_in_the_copy_only)
{
	usage_check check(ktest_self);
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return;
	skb_reserve(skb, 20);
	u8 *d = skb_put(skb, 60);
	for (int i = 0; i < 60; i++)
		d[i] = pattern_at(i);
	d[16] = d[17] = 0;
	KTEST_EXPECT(!skb_partial_csum_set(skb, 58, 1));	// field would end past the data
	KTEST_EXPECT(skb_partial_csum_set(skb, 58, 0));
	KTEST_EXPECT(skb_partial_csum_set(skb, 0, 16));
	KTEST_EXPECT_EQ(skb->partial.csum_from, 20);
	u8 out[60];
	skb_copy_and_csum_dev(skb, out);
	KTEST_EXPECT(d[16] == 0 && d[17] == 0);
	KTEST_EXPECT_EQ(plain_internet_checksum(out, 60), 0);	// the stored sum closes it

	// Pulling past the checksum start leaves nothing to complete.
	KTEST_EXPECT(skb_pull_rcsum(skb, 4));
	KTEST_EXPECT_EQ(skb->ip_summed, CSUM_NONE);

	// A complete sum loses exactly the pulled bytes.
	skb->ip_summed = CSUM_COMPLETE;
	skb->csum = csum_partial(skb->data, skb->len, 0);
	KTEST_EXPECT(skb_pull_rcsum(skb, 8));
	KTEST_EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(skb->data, skb->len, 0)));
	kfree_skb(skb);
}

KTEST(skbuff, put_push_pull_and_trim_move_the_window)
{
	usage_check check(ktest_self);
	sk_buff *skb = alloc_skb(100, GFP_KERNEL);
	if (!skb)
		return;
	skb_reserve(skb, 10);
	skb_put(skb, static_cast<unsigned>(skb_tailroom(skb)));
	KTEST_EXPECT_EQ(skb_tailroom(skb), 0);
	KTEST_EXPECT_EQ(skb->len, 310u);
	KTEST_EXPECT(skb_push(skb, 10) == skb->head);
	KTEST_EXPECT_EQ(skb->len, 320u);
	KTEST_EXPECT(!skb_pull(skb, 321));
	KTEST_EXPECT_EQ(skb->len, 320u);
	skb_trim(skb, 50);
	KTEST_EXPECT(skb->len == 50 && skb->tail == skb->data + 50);
	KTEST_EXPECT(skb_pull(skb, 50) == skb->tail && skb->len == 0);
	KTEST_EXPECT_EQ(skb_pad(skb, 20), 0);
	KTEST_EXPECT_EQ(skb_cow(skb, 200), 0);
	KTEST_EXPECT(skb_headroom(skb) >= 200);
	kfree_skb(skb);
}

KTEST(skbuff, pulls_and_trims_of_paged_buffers)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	if (!skb)
		return;
	const skb_shared_block *shinfo = skb_shinfo(skb);
	KTEST_EXPECT(__pskb_pull_tail(skb, 40));
	KTEST_EXPECT_EQ(skb_headlen(skb), 140u);
	shinfo = skb_shinfo(skb);
	KTEST_EXPECT_EQ(shinfo->frag_count, 2);
	KTEST_EXPECT_EQ(shinfo->page_frags[0].offset, 1041);
	KTEST_EXPECT_EQ(shinfo->page_frags[0].size, 10);
	KTEST_EXPECT(matches_pattern(skb->data, 0, 140));
	KTEST_EXPECT(!__pskb_pull_tail(skb, layout_len));	// more than is paged
	KTEST_EXPECT(pskb_may_pull(skb, 155));
	KTEST_EXPECT_EQ(shinfo->frag_count, 1);
	KTEST_EXPECT(!pskb_may_pull(skb, layout_len + 1));

	// Trimming inside the last fragment frees the chain.
	KTEST_EXPECT_EQ(pskb_trim(skb, 200), 0);
	KTEST_EXPECT(!skb_shinfo(skb)->frag_chain && skb->len == 200 && skb->data_len == 45);
	u8 out[200];
	KTEST_EXPECT_EQ(skb_copy_bits(skb, 0, out, 200), 0);
	KTEST_EXPECT(matches_pattern(out, 0, 200));
	kfree_skb(skb);

	// Trimming inside the chain keeps the fragments.
	skb = layered_skb();
	if (!skb)
		return;
	KTEST_EXPECT_EQ(pskb_trim(skb, 230), 0);
	KTEST_EXPECT(skb_shinfo(skb)->frag_count == 2 && skb_shinfo(skb)->frag_chain->len == 10);
	KTEST_EXPECT_EQ(pskb_trim(skb, 20), 0);
	KTEST_EXPECT(!skb_is_nonlinear(skb) && skb->len == 20 && !skb_shinfo(skb)->frag_count);
	kfree_skb(skb);
}

KTEST(skbuff, copies_are_private_and_share_only_pages)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	if (!skb)
		return;
	u8 out[layout_len];
	sk_buff *full = skb_copy(skb, GFP_KERNEL);
	KTEST_EXPECT(full && !skb_is_nonlinear(full) && full->len == layout_len);
	if (full)
		KTEST_EXPECT(matches_pattern(full->data, 0, layout_len));
	kfree_skb(full);

	page *p0 = skb_shinfo(skb)->page_frags[0].pg;
	const int count = page_count_raw(p0);
	sk_buff *head_copy = pskb_copy(skb, GFP_KERNEL);
	KTEST_EXPECT(head_copy && head_copy->data != skb->data);
	if (head_copy) {
		KTEST_EXPECT_EQ(page_count_raw(p0), count + 1);
		KTEST_EXPECT(skb_shinfo(head_copy)->frag_chain == skb_shinfo(skb)->frag_chain);
		KTEST_EXPECT_EQ(skb_copy_bits(head_copy, 0, out, layout_len), 0);
		KTEST_EXPECT(matches_pattern(out, 0, layout_len));
	}
	kfree_skb(head_copy);

	skb_reserve(skb, 0);
	sk_buff *wide = skb_copy_expand(skb, 48, 16, GFP_KERNEL);
	KTEST_EXPECT(wide && skb_headroom(wide) == 48 && wide->len == layout_len);
	if (wide)
		KTEST_EXPECT(matches_pattern(wide->data, 0, layout_len));
	kfree_skb(wide);
	KTEST_EXPECT(!skb_copy_expand(skb, -1, 0, GFP_KERNEL));

	sk_buff *roomy = skb_realloc_headroom(skb, 100);
	KTEST_EXPECT(roomy && skb_headroom(roomy) >= 100 && !skb_cloned(roomy));
	kfree_skb(roomy);
	kfree_skb(skb);
}

KTEST(skbuff, scatter_lists_cover_each_piece_and_mark_the_last)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	if (!skb)
		return;
	scatterlist sg[8] = {};
	const int n = skb_to_sgvec(skb, sg, 50, 200);
	KTEST_EXPECT_EQ(n, 4);
	if (n == 4) {
		KTEST_EXPECT(sg[0].length == 50 && sg[1].length == 50 && sg[2].length == 70 &&
			     sg[3].length == 30);
		KTEST_EXPECT(sg_is_last(&sg[3]) && !sg_is_last(&sg[2]));
		KTEST_EXPECT_EQ(sg[1].offset, 1001u);
	}
	KTEST_EXPECT_EQ(skb_to_sgvec(skb, sg, 200, 61), -EMSGSIZE);
	kfree_skb(skb);
}

namespace {

// A plain search for the tests: reads the blocks in turn, a match may straddle two.
struct naive_search {
	textsearch_config conf;
	const u8 *pattern;
	unsigned len;
};

unsigned int
naive_find(textsearch_config *conf, textsearch_state *state)
{
	auto *ns = reinterpret_cast<naive_search *>(conf);
	unsigned consumed = 0, matched = 0;
	const u8 *block;
	while (unsigned n = conf->get_next_block(consumed, &block, conf, state)) {
		for (unsigned i = 0; i < n; i++) {
			matched = block[i] == ns->pattern[matched] ? matched + 1
				  : block[i] == ns->pattern[0]	   ? 1
								   : 0;
			if (matched == ns->len)
				return consumed + i + 1 - ns->len;
		}
		consumed += n;
	}
	return 0xffffffffu;
}

textsearch_algo naive_algo = {.name = "naive", .find = naive_find};

} // namespace

KTEST(skbuff, text_search_reads_across_fragments_and_the_chain)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	if (!skb)
		return;
	u8 needle[6];
	for (int i = 0; i < 6; i++)
		needle[i] = pattern_at(217 + i);	// straddles the second fragment and the chain
	naive_search ns = {{&naive_algo, 0, nullptr, nullptr}, needle, 6};
	textsearch_state state;
	KTEST_EXPECT_EQ(skb_find_text(skb, 0, layout_len, &ns.conf, &state), 217u);
	KTEST_EXPECT_EQ(skb_find_text(skb, 200, layout_len, &ns.conf, &state), 17u);
	KTEST_EXPECT_EQ(skb_find_text(skb, 0, 220, &ns.conf, &state), 0xffffffffu);
	kfree_skb(skb);
}

KTEST(skbuff, splice_moves_pieces_into_a_pipe)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	file *files[2] = {};
	if (!skb || pipe_files_create(files, O_NONBLOCK)) {
		kfree_skb(skb);
		return;
	}
	pipe *p = pipe_of_file(files[0]);
	KTEST_EXPECT_EQ(skb_splice_to_pipe(skb, 90, p, 150, SPLICE_F_NONBLOCK), 150);
	// 10 copied linear bytes, the two fragments by reference, 20 of the chain copied.
	KTEST_EXPECT_EQ(p->occupied, 4u);
	unsigned at = 90;
	for (unsigned i = 0; i < p->occupied && i < 4; i++) {
		const pipe_buf *buf = &p->ring[(p->first + i) & (p->ring_size - 1)];
		const u8 *bytes = static_cast<u8 *>(page_address(buf->pg)) + buf->offset;
		KTEST_EXPECT(matches_pattern(bytes, static_cast<int>(at), static_cast<int>(buf->len)));
		at += buf->len;
	}
	KTEST_EXPECT_EQ(skb_splice_to_pipe(skb, layout_len, p, 10, SPLICE_F_NONBLOCK), 0);
	kfree_skb(skb);
	fput(files[1]);
	fput(files[0]);
	fput_deferred_flush();
}

KTEST(skbuff, queues_keep_order_and_length)
{
	usage_check check(ktest_self);
	skb_queue q;
	skb_queue_init(&q);
	KTEST_EXPECT(!skb_dequeue(&q) && !skb_dequeue_tail(&q));
	KTEST_EXPECT_EQ(skb_queue_len(&q), 0u);
	sk_buff *b[5];
	for (auto &s : b) {
		s = alloc_skb(0, GFP_KERNEL);
		if (!s)
			return;
	}
	skb_queue_tail(&q, b[1]);
	skb_queue_head(&q, b[0]);
	skb_queue_tail(&q, b[3]);
	skb_insert(b[3], b[2], &q);
	skb_append(b[3], b[4], &q);
	KTEST_EXPECT_EQ(skb_queue_len(&q), 5u);
	int i = 0;
	for (sk_buff *s = q.next; s != skb_queue_as_skb(&q); s = s->next)
		KTEST_EXPECT(s == b[i++]);
	skb_unlink(b[2], &q);
	KTEST_EXPECT(!b[2]->next && !b[2]->prev);
	KTEST_EXPECT(skb_dequeue(&q) == b[0] && skb_dequeue_tail(&q) == b[4]);
	KTEST_EXPECT_EQ(skb_queue_len(&q), 2u);
	kfree_skb(b[0]);
	kfree_skb(b[2]);
	kfree_skb(b[4]);
	skb_queue_purge(&q);
	KTEST_EXPECT(skb_queue_empty(&q) && skb_queue_len(&q) == 0);
}

KTEST(skbuff, transmit_reports_need_a_sock_and_clear_zero_copy_on_error)
{
	usage_check check(ktest_self);
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (!skb)
		return;
	skb_tstamp_tx(skb, nullptr);	// no sock: no report
	skb_stamp_report_fill(skb, SCM_TSTAMP_ACK, 7);
	KTEST_EXPECT(skb_err(skb)->ee.ee_errno == ENOMSG && skb_err(skb)->ee.ee_origin == 4 &&
		     skb_err(skb)->ee.ee_info == 2 && skb_err(skb)->ee.ee_data == 7);

	struct record {
		void (*callback)(void *, bool);
		int calls;
		bool success;
	};
	static record rec;
	rec = {[](void *r, bool ok) {
		       static_cast<record *>(r)->calls++;
		       static_cast<record *>(r)->success = ok;
	       },
	       0, true};
	skb_shinfo(skb)->zerocopy_record = &rec;
	skb_shinfo(skb)->tx_marks |= SKB_TX_ZEROCOPY;
	skb_tx_error(skb);
	KTEST_EXPECT(rec.calls == 1 && !rec.success);
	KTEST_EXPECT(!(skb_shinfo(skb)->tx_marks & SKB_TX_ZEROCOPY));
	kfree_skb(skb);
	KTEST_EXPECT_EQ(rec.calls, 1);
}

namespace {

// A linear packet at data from bytes, with 32 bytes of headroom.
sk_buff *
packet_of(const u8 *bytes, unsigned len, u16 protocol_host)
{
	sk_buff *skb = alloc_skb(len + 32, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 32);
	memcpy(skb_put(skb, len), bytes, len);
	skb->protocol = static_cast<u16>(protocol_host >> 8 | protocol_host << 8);
	return skb;
}

} // namespace

KTEST(skbuff, checksum_setup_finds_the_transport_header_or_refuses)
{
	usage_check check(ktest_self);
	// IPv4 (header length 24, one option word), TCP from 192.0.2.1 to 198.51.100.2.
	u8 v4[24 + 20 + 4] = {0x46, 0, 0, sizeof(v4), 0, 0, 0x40, 0, 64, 6, 0, 0, 192, 0, 2, 1,
			      198, 51, 100, 2};
	struct {
		u8 proto;
		u8 flags_high;
		int result;
	} const v4_cases[] = {
		{6, 0x40, 0},		// TCP, don't fragment
		{17, 0x00, 0},		// UDP
		{1, 0x00, -EPROTO},	// ICMP has no partial checksum
		{6, 0x20, -EPROTO},	// more fragments
	};
	for (const auto &c : v4_cases) {
		v4[9] = c.proto;
		v4[6] = c.flags_high;
		sk_buff *skb = packet_of(v4, sizeof(v4), 0x0800);
		if (!skb)
			return;
		KTEST_EXPECT_EQ(skb_checksum_setup(skb, true), c.result);
		if (!c.result) {
			KTEST_EXPECT_EQ(skb->ip_summed, CSUM_PARTIAL);
			KTEST_EXPECT_EQ(skb->partial.csum_from, 32 + 24);
			KTEST_EXPECT_EQ(skb->partial.csum_at, c.proto == 6 ? 16 : 6);
			// Completing the sum over the transport bytes closes the pseudo header.
			u8 out[sizeof(v4)];
			skb_copy_and_csum_dev(skb, out);
			u8 pseudo[12 + sizeof(v4) - 24] = {192, 0, 2, 1, 198, 51, 100, 2, 0, c.proto, 0,
							   sizeof(v4) - 24};
			memcpy(pseudo + 12, out + 24, sizeof(v4) - 24);
			KTEST_EXPECT_EQ(plain_internet_checksum(pseudo, sizeof(pseudo)), 0);
		}
		kfree_skb(skb);
	}
	// A TCP header cut short of its 20 bytes.
	v4[9] = 6;
	v4[6] = 0;
	sk_buff *skb = packet_of(v4, 24 + 12, 0x0800);
	if (skb) {
		KTEST_EXPECT_EQ(skb_checksum_setup(skb, false), -EPROTO);
		kfree_skb(skb);
	}

	// IPv6 with a hop-by-hop header before UDP; then with a fragment header.
	u8 v6[40 + 8 + 8] = {0x60, 0, 0, 0, 0, 16, 0, 64};
	v6[40] = 17;
	skb = packet_of(v6, sizeof(v6), 0x86dd);
	if (skb) {
		KTEST_EXPECT_EQ(skb_checksum_setup(skb, false), 0);
		KTEST_EXPECT_EQ(skb->partial.csum_from, 32 + 48);
		kfree_skb(skb);
	}
	v6[6] = 44;
	v6[42] = 0;
	v6[43] = 1;	// more fragments
	skb = packet_of(v6, sizeof(v6), 0x86dd);
	if (skb) {
		KTEST_EXPECT_EQ(skb_checksum_setup(skb, false), -EPROTO);
		kfree_skb(skb);
	}
	skb = packet_of(v6, sizeof(v6), 0x0806);
	if (skb) {
		KTEST_EXPECT_EQ(skb_checksum_setup(skb, false), -EPROTO);
		kfree_skb(skb);
	}
}

namespace {

// How the caller holds the tagged frame: alone (the tag comes off in place), with a second
// reference on the head (untagged in a clone), or with its area shared by a clone whose
// view of the bytes must stay as it was.
enum class untag_holding { sole, shared_head, cloned_area };

} // namespace

KTEST(skbuff, vlan_untag_moves_the_tag_into_the_head)
{
	usage_check check(ktest_self);
	// Addresses, 802.1Q, then the tag control information and the encapsulated type.
	struct {
		u16 encapsulated;
		u8 next0;
		u16 protocol_host;
	} const cases[] = {
		{0x0800, 0x45, 0x0800},
		{0x05dc, 0xff, 0x0001},	// raw 802.3
		{0x05dc, 0xaa, 0x0004},	// 802.2
	};
	const untag_holding holdings[] = {untag_holding::sole, untag_holding::shared_head,
					  untag_holding::cloned_area};
	for (const untag_holding holding : holdings) {
		for (const auto &c : cases) {
			u8 frame[14 + 4 + 20] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 0x81, 0x00,
						 0x20, 0x05, static_cast<u8>(c.encapsulated >> 8),
						 static_cast<u8>(c.encapsulated), c.next0, 0xff};
			sk_buff *skb = packet_of(frame, sizeof(frame), 0x8100);
			if (!skb)
				return;
			// As the link layer leaves it: the Ethernet header pulled, its offset kept.
			skb_reset_mac_header(skb);
			skb_pull(skb, 14);
			skb_reset_network_header(skb);
			skb->link_header_len = 14;
			sk_buff *other = nullptr;
			if (holding == untag_holding::shared_head)
				other = skb_get(skb);
			else if (holding == untag_holding::cloned_area)
				other = skb_clone(skb, GFP_KERNEL);
			sk_buff *before = skb;
			skb = skb_vlan_untag(skb);
			KTEST_EXPECT(skb && (skb != before) == (holding == untag_holding::shared_head));
			if (other) {
				// The other holder still sees the frame as it came.
				KTEST_EXPECT_EQ(other->len, 24u);
				KTEST_EXPECT(!memcmp(other->data - 14, frame, sizeof(frame)));
				kfree_skb(other);
			}
			if (!skb)
				continue;
			KTEST_EXPECT_EQ(skb->vlan_tag, 0x2005 | VLAN_TAG_PRESENT);
			KTEST_EXPECT_EQ(skb->vlan_tpid, 0x0081);
			KTEST_EXPECT_EQ(skb->protocol, static_cast<u16>(c.protocol_host >> 8 | c.protocol_host << 8));
			KTEST_EXPECT_EQ(skb->len, 20u);
			const u8 *mac = skb->head + skb->l2_off;
			KTEST_EXPECT(mac == skb->data - 14 && !memcmp(mac, frame, 12));
			// The encapsulated type now follows the addresses.
			KTEST_EXPECT(mac[12] == c.encapsulated >> 8 && mac[13] == (c.encapsulated & 0xff));
			KTEST_EXPECT(skb->data[0] == c.next0 && skb->head + skb->l3_off == skb->data);
			KTEST_EXPECT_EQ(skb->link_header_len, 14);
			KTEST_EXPECT_EQ(skb_vlan_untag(skb), skb);	// already untagged
			kfree_skb(skb);
		}
	}
	u8 runt[2] = {0x20, 0x05};
	sk_buff *skb = packet_of(runt, sizeof(runt), 0x8100);
	if (skb)
		KTEST_EXPECT(!skb_vlan_untag(skb));
}

KTEST(skbuff, cow_data_makes_the_chain_writable_with_a_trailer)
{
	usage_check check(ktest_self);
	sk_buff *skb = layered_skb();
	if (!skb)
		return;
	sk_buff *old_chain = skb_shinfo(skb)->frag_chain;
	sk_buff *held = skb_get(old_chain);	// a shared chain buffer must be replaced
	sk_buff *trailer = nullptr;
	KTEST_EXPECT_EQ(skb_cow_data(skb, 16, &trailer), 2);
	KTEST_EXPECT(!skb_shinfo(skb)->frag_count && skb_headlen(skb) == 220);
	KTEST_EXPECT(trailer && trailer != old_chain && trailer == skb_shinfo(skb)->frag_chain);
	if (trailer)
		KTEST_EXPECT(skb_tailroom(trailer) >= 16 && !skb_cloned(trailer));
	u8 out[layout_len];
	KTEST_EXPECT_EQ(skb_copy_bits(skb, 0, out, layout_len), 0);
	KTEST_EXPECT(matches_pattern(out, 0, layout_len));
	kfree_skb(held);
	kfree_skb(skb);
}

int owner_released;

void
count_owner_release(sk_buff *)
{
	owner_released++;
}

// The fragment references a page block has out: its count less the cache's unused bias
// while the cache still holds it.
int
block_fragments_out(const page *block)
{
	const netdev_frag_cache *nc = netdev_frag_cache_get();
	return page_count_raw(block) - (nc->pg == block ? static_cast<int>(nc->bias) : 0);
}

// A buffer with nothing attached is freed without the general release, for a kmalloc area
// and for a receive buffer's page fragment: each kind of attachment must still take it
// there and be put exactly once, and the fragment's block reference too.
KTEST(skbuff, free_puts_each_attachment_once)
{
	usage_check check(ktest_self);
	enum class attached { nothing, owner, records, frags_and_chain, clone };
	const struct {
		attached a;
		bool receive_buffer;
	} cases[] = {
		{attached::nothing, false}, {attached::owner, false}, {attached::records, false},
		{attached::frags_and_chain, false}, {attached::clone, false},
		{attached::nothing, true}, {attached::owner, true}, {attached::records, true},
		{attached::clone, true},
	};
	for (const auto &c : cases) {
		const attached a = c.a;
		sk_buff *skb = a == attached::frags_and_chain ? layered_skb()
			       : c.receive_buffer    ? __netdev_alloc_skb(nullptr, 64, GFP_ATOMIC)
						     : alloc_skb(64, GFP_KERNEL);
		KTEST_EXPECT(skb);
		if (!skb)
			continue;
		KTEST_EXPECT_EQ(skb->head_in_page, c.receive_buffer);
		page *block = c.receive_buffer ? compound_head(virt_to_page(skb->head)) : nullptr;
		const int block_out = block ? block_fragments_out(block) : 0;
		owner_released = 0;
		skb_counted record = {};
		atomic_set(&record.refs, 4);	// ours, and the buffer's three when attached
		page *frag_page = nullptr;
		int frag_count_before = 0;
		sk_buff *clone = nullptr;
		switch (a) {
		case attached::nothing:
			skb->dst_ref = 0x1001;	// borrowed: nothing to put
			break;
		case attached::owner:
			skb->owner_release = count_owner_release;
			break;
		case attached::records:
			skb->ipsec_path = skb->conntrack_ref = skb->bridge_nf_info = &record;
			break;
		case attached::frags_and_chain:
			frag_page = skb_shinfo(skb)->page_frags[0].pg;
			get_page(frag_page);
			frag_count_before = page_count_raw(frag_page);
			break;
		case attached::clone:
			memset(skb_put(skb, 20), 0x3c, 20);
			clone = skb_clone(skb, GFP_KERNEL);
			break;
		}
		kfree_skb(skb);
		KTEST_EXPECT_EQ(owner_released, a == attached::owner ? 1 : 0);
		KTEST_EXPECT_EQ(atomic_read(&record.refs), a == attached::records ? 1 : 4);
		if (frag_page) {
			KTEST_EXPECT_EQ(page_count_raw(frag_page), frag_count_before - 1);
			put_page(frag_page);
		}
		if (clone) {
			u8 expected[20];
			memset(expected, 0x3c, sizeof expected);
			KTEST_EXPECT(clone->len == 20 && !memcmp(clone->data, expected, 20));
			KTEST_EXPECT_EQ(atomic_read(&skb_shinfo(clone)->data_refs), 1);
			if (block)
				KTEST_EXPECT_EQ(block_fragments_out(block), block_out);
			kfree_skb(clone);
		}
		if (block)
			KTEST_EXPECT_EQ(block_fragments_out(block), block_out - 1);
	}

	// The last fragment of a block the cache has moved on from frees the block.
	const netdev_frag_cache *nc = netdev_frag_cache_get();
	sk_buff *held = __netdev_alloc_skb(nullptr, 1500, GFP_ATOMIC);
	KTEST_ASSERT(held);
	page *block = compound_head(virt_to_page(held->head));
	for (unsigned i = 0; i < 64 && nc->pg == block; i++) {
		void *f = netdev_alloc_frag(1760);
		if (!f)
			break;
		netdev_frag_free(f);
	}
	KTEST_EXPECT(nc->pg != block);
	KTEST_EXPECT_EQ(page_count_raw(block), 1);
	kfree_skb(held);
	KTEST_EXPECT_EQ(page_count_raw(block), 0);
}

// A head renewed for sending puts what it holds, as a free would, and starts again as a
// new head around the same area and data; a head holding nothing skips the puts.
KTEST(skbuff, renew_for_send_puts_what_the_head_holds_and_keeps_the_data)
{
	usage_check check(ktest_self);
	enum class attached { nothing, borrowed_route, owner, records };
	const attached cases[] = {attached::nothing, attached::borrowed_route, attached::owner,
				  attached::records};
	for (const attached a : cases) {
		sk_buff *skb = __netdev_alloc_skb(nullptr, 64, GFP_ATOMIC);
		KTEST_ASSERT(skb);
		memset(skb_put(skb, 30), 0x6b, 30);
		u8 *data = skb->data;
		owner_released = 0;
		skb_counted record = {};
		atomic_set(&record.refs, 4);	// ours, and the buffer's three when attached
		if (a == attached::borrowed_route)
			skb->dst_ref = 0x1001;
		else if (a == attached::owner)
			skb->owner_release = count_owner_release;
		else if (a == attached::records)
			skb->ipsec_path = skb->conntrack_ref = skb->bridge_nf_info = &record;
		skb->priority = 5;
		skb->tc_verdict = 0x2000;
		skb->arrival_ifindex = 3;	// stays, for the reclaim that may keep the area
		skb_renew_for_send(skb);
		KTEST_EXPECT_EQ(owner_released, a == attached::owner ? 1 : 0);
		KTEST_EXPECT_EQ(atomic_read(&record.refs), a == attached::records ? 1 : 4);
		KTEST_EXPECT(!skb->dst_ref && !skb->owner_release && !skb->ipsec_path &&
			     !skb->conntrack_ref && !skb->bridge_nf_info);
		KTEST_EXPECT(!skb->priority && !skb->tc_verdict);
		KTEST_EXPECT_EQ(skb->arrival_ifindex, 3);
		KTEST_EXPECT(skb->len == 30 && skb->data == data && skb->head_in_page);
		KTEST_EXPECT(skb->l2_off == SKB_OFFSET_UNSET && skb->l4_off == SKB_OFFSET_UNSET);
		kfree_skb(skb);
		KTEST_EXPECT_EQ(owner_released, a == attached::owner ? 1 : 0);
	}
}

// A used receive buffer renewed for receiving reads, field for field, as a new one does:
// whatever the layers wrote into the head and its shared block is gone, and the area,
// its charge and the counts stay. Every byte a layer may leave behind is dirtied; only
// the fields the caller vouches are clear (what would have to be put, and the lengths and
// chain of a buffer that is not linear) keep the zero a buffer fit for renewal has.
KTEST(skbuff, renew_for_receive_leaves_a_used_buffer_as_a_new_one_is)
{
	usage_check check(ktest_self);
	auto *dev = reinterpret_cast<net_device *>(0x80001000);	// only compared
	sk_buff *fresh = __netdev_alloc_skb(dev, 64, GFP_ATOMIC);
	sk_buff *used = __netdev_alloc_skb(nullptr, 64, GFP_ATOMIC);
	if (!fresh || !used) {
		kfree_skb(fresh);
		kfree_skb(used);
		KTEST_ASSERT(false);
	}
	memset(skb_put(used, 60), 0x6b, 60);
	skb_pull(used, 14);
	skb_reset_network_header(used);
	struct span {
		size_t from, to;
	};
	auto *bytes = reinterpret_cast<u8 *>(used);
	const span head_dirtied[] = {
		{0, __builtin_offsetof(sk_buff, sock)},
		{__builtin_offsetof(sk_buff, dev), __builtin_offsetof(sk_buff, dst_ref)},
		{__builtin_offsetof(sk_buff, len), __builtin_offsetof(sk_buff, data_len)},
		{__builtin_offsetof(sk_buff, data_len) + 4, __builtin_offsetof(sk_buff, tail)},
	};
	for (const span &s : head_dirtied)
		memset(bytes + s.from, 0xa5, s.to - s.from);
	auto *shared = reinterpret_cast<u8 *>(skb_shinfo(used));
	const span shared_dirtied[] = {
		{0, __builtin_offsetof(skb_shared_block, frag_chain)},
		{__builtin_offsetof(skb_shared_block, frag_chain) + sizeof(void *),
		 __builtin_offsetof(skb_shared_block, data_refs)},
	};
	for (const span &s : shared_dirtied)
		memset(shared + s.from, 0xa5, s.to - s.from);
	used->area_class = 0xa5a5a5a5;
	u8 *const head = used->head, *const end = used->end;
	const unsigned charge = used->mem_size;
	const skb_usage before = skb_usage_now();
	skb_renew_for_receive(used, dev);
	KTEST_EXPECT_EQ(memcmp(used, fresh, __builtin_offsetof(sk_buff, tail)), 0);
	KTEST_EXPECT_EQ(used->area_class, fresh->area_class);
	KTEST_EXPECT(used->head == head && used->end == end && used->mem_size == charge);
	KTEST_EXPECT(used->data == head + NET_SKB_PAD && used->tail == used->data);
	KTEST_EXPECT_EQ(atomic_read(&used->refs), 1);
	KTEST_EXPECT_EQ(memcmp(skb_shinfo(used), skb_shinfo(fresh),
			       __builtin_offsetof(skb_shared_block, zerocopy_record)), 0);
	const skb_usage after = skb_usage_now();
	KTEST_EXPECT(after.heads == before.heads && after.areas == before.areas);
	kfree_skb(used);
	kfree_skb(fresh);
}

KTEST(skbuff, morph_and_partial_free_release_what_they_should)
{
	usage_check check(ktest_self);
	sk_buff *a = alloc_skb(64, GFP_KERNEL);
	sk_buff *b = alloc_skb(64, GFP_KERNEL);
	if (!a || !b) {
		kfree_skb(a);
		kfree_skb(b);
		return;
	}
	memset(skb_put(b, 10), 0x5a, 10);
	const int areas = skb_usage_now().areas;
	skb_morph(a, b);	// a's own area goes, b's is shared
	KTEST_EXPECT_EQ(skb_usage_now().areas, areas - 1);
	KTEST_EXPECT(a->data == b->data && a->len == 10 && skb_cloned(b));
	kfree_skb(a);
	KTEST_EXPECT(!skb_cloned(b));

	// A stolen head leaves its area alone: the taker frees it.
	sk_buff *c = skb_clone(b, GFP_KERNEL);
	if (c) {
		atomic_sub_return(1, &skb_shinfo(b)->data_refs);	// as if c's taker held it
		c->data_shared = 0;
		kfree_skb_partial(c, true);
		KTEST_EXPECT_EQ(atomic_read(&skb_shinfo(b)->data_refs), 1);
	}
	kfree_skb(b);
}

} // namespace kernel
