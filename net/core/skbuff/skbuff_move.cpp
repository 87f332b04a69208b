// Moving data between buffers without copying the payload where pages can be shared:
// cutting a buffer in two, shifting paged bytes to the previous buffer, appending one
// buffer to another (stealing the page of its linear data when that is a page fragment),
// adding received or user pages as fragments, and building a buffer that shares
// another's pages. The caller owns every buffer it passes (one holder each).
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/atomic.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Hands bytes from one buffer to another by passing on page fragment entries, and copies where
// bytes are linear or fit the target's tailroom. Each entry owns one page reference: an entry that
// changes buffers takes its reference along, while one that is duplicated or split needs a new
// one. Shifting first gives cloned buffers private areas, and coalescing refuses a cloned target,
// because both rewrite fragment tables. Lengths are adjusted together with the entries, and
// mem_size too where the memory charge moves. For a page-sharing copy, skb_zerocopy_headlen
// supplies the header length that skb_zerocopy expects.
constexpr unsigned SKB_TRUESIZE_EXTRA = SKB_HEAD_CHARGE + SKB_SHARED_BLOCK_ROOM;

// The mark sits in the first byte of index and counts only while mapping is null, since a page
// with a mapping uses index for its position there.
bool
page_from_reserves(page *pg)
{
	pg = compound_head(pg);
	return *reinterpret_cast<const u8 *>(&pg->index) != 0 && !pg->mapping;
}

void
frag_ref(const skb_page_frag *f)
{
	get_page(compound_head(f->pg));
}

// Fragment i continues right after the last one (same page, next byte).
bool
skb_can_coalesce_at(const sk_buff *skb, unsigned i, const skb_page_frag *f)
{
	if (!i)
		return false;
	const skb_page_frag *last = &skb_shinfo(skb)->page_frags[i - 1];
	return last->pg == f->pg && f->offset == last->offset + last->size;
}

// A cloned buffer gets a private area first: true when that failed.
bool
skb_unshare_for_shift(sk_buff *skb)
{
	return skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
}

// True when the linear data cannot be given away as a fragment: a kmalloc head has no page
// reference to pass on, and a cloned one is still in use elsewhere.
bool
skb_head_locked(const sk_buff *skb)
{
	return !skb->head_in_page || skb_cloned(skb);
}

// With n 40 and pos 100, 60 bytes are copied and all fragment entries move with their references.
// second needs that much tailroom and must have no fragments of its own, as its table is
// overwritten.
void
split_inside_header(sk_buff *skb, sk_buff *second, unsigned n, unsigned pos)
{
	memcpy(skb_put(second, pos - n), skb->data + n, pos - n);
	skb_shared_block *from = skb_shinfo(skb);
	skb_shared_block *to = skb_shinfo(second);
	memcpy(to->page_frags, from->page_frags, from->frag_count * sizeof(skb_page_frag));
	to->frag_count = from->frag_count;
	from->frag_count = 0;
	second->data_len = skb->data_len;
	// skb_put has already counted the copied linear bytes, so just the paged ones are added.
	second->len += second->data_len;
	skb->data_len = 0;
	skb->len = n;
	skb->tail = skb->data + n;
}

void
split_in_frags(sk_buff *skb, sk_buff *second, unsigned n, unsigned pos)
{
	skb_shared_block *from = skb_shinfo(skb);
	skb_shared_block *to = skb_shinfo(second);
	const unsigned count = from->frag_count;
	from->frag_count = 0;
	second->len = second->data_len = skb->len - n;
	skb->len = n;
	skb->data_len = n - pos;
	unsigned k = 0;
	for (unsigned i = 0; i < count; i++) {
		skb_page_frag *f = &from->page_frags[i];
		const unsigned size = f->size;
		// pos is where fragment i starts in the stream. With 100 linear bytes, fragments of 300
		// and 200 and n 250, the first is split 150 to 150 and the second moves whole. A
		// straddling fragment is the first to reach second, hence entry 0.
		if (pos + size > n) {
			to->page_frags[k] = *f;
			if (pos < n) {
				// Straddles the cut: both halves keep the page.
				frag_ref(f);
				to->page_frags[0].offset = static_cast<u16>(to->page_frags[0].offset + (n - pos));
				to->page_frags[0].size = static_cast<u16>(to->page_frags[0].size - (n - pos));
				f->size = static_cast<u16>(n - pos);
				from->frag_count++;
			}
			k++;
		} else {
			from->frag_count++;
		}
		pos += size;
	}
	to->frag_count = static_cast<u8>(k);
}

} // namespace

// second should be empty, and n must not exceed skb->len, because second's length is the
// difference. A cut exactly at the end of the linear part takes the fragment path, there being no
// linear bytes to copy.
void
skb_split(sk_buff *skb, sk_buff *second, u32 n)
{
	const unsigned pos = skb_headlen(skb);
	skb_shinfo(second)->tx_marks = skb_shinfo(skb)->tx_marks & SKB_TX_SHARED_FRAG;
	if (n < pos)
		split_inside_header(skb, second, n, pos);
	else
		split_in_frags(skb, second, n, pos);
}

// Moves the first n bytes of a wholly paged source to the end of target. It returns n, or 0 with
// the lengths and contents of both unchanged, though either may have gained a private area.
int
skb_shift_frags(sk_buff *target, sk_buff *source, int n)
{
	if (n > static_cast<int>(source->len) || skb_headlen(source))
		panic("skb_shift_frags: %d bytes from a buffer of %u with %u linear", n, source->len,
		      skb_headlen(source));
	skb_shared_block *ts = skb_shinfo(target);
	int rest = n;
	unsigned from = 0;
	unsigned to = ts->frag_count;
	int merge = -1;
	// A source that continues target's last fragment extends that entry instead of using a slot.
	// With n 100 and a first fragment of 300, rest becomes -200, so moving the boundary by 100 is
	// enough and no page count changes.
	if (skb_can_coalesce_at(target, to, &skb_shinfo(source)->page_frags[0])) {
		merge = static_cast<int>(to) - 1;
		rest -= skb_shinfo(source)->page_frags[0].size;
		if (rest < 0) {
			// All of it fits inside the first fragment.
			if (skb_unshare_for_shift(source) || skb_unshare_for_shift(target))
				return 0;
			// Unsharing may have moved either shared block, so the entries are looked up again.
			skb_page_frag *ff = &skb_shinfo(source)->page_frags[0];
			skb_page_frag *ft = &skb_shinfo(target)->page_frags[merge];
			ft->size = static_cast<u16>(ft->size + n);
			ff->size = static_cast<u16>(ff->size - n);
			ff->offset = static_cast<u16>(ff->offset + n);
			goto moved;
		}
		from = 1;
	}
	// Taking everything needs a slot for each remaining fragment, so a lack of slots is found
	// before any area is copied. A partial shift is checked slot by slot in the loop.
	if (n == static_cast<int>(source->len) &&
	    skb_shinfo(source)->frag_count - from > SKB_MAX_FRAGS - to)
		return 0;
	if (skb_unshare_for_shift(source) || skb_unshare_for_shift(target))
		return 0;
	{
		skb_shared_block *ss = skb_shinfo(source);
		ts = skb_shinfo(target);
		while (rest > 0 && from < ss->frag_count) {
			if (to == SKB_MAX_FRAGS)
				return 0;	// nothing is committed before the count below
			skb_page_frag *ff = &ss->page_frags[from];
			skb_page_frag *ft = &ts->page_frags[to];
			if (rest >= ff->size) {
				*ft = *ff;
				rest -= ff->size;
				from++;
				to++;
			} else {
				// The page now backs an entry on both sides. With rest 300 and two fragments of
				// 200, the first moves whole and the second is split 100 to 100.
				frag_ref(ff);
				ft->pg = ff->pg;
				ft->offset = ff->offset;
				ft->size = static_cast<u16>(rest);
				ff->offset = static_cast<u16>(ff->offset + rest);
				ff->size = static_cast<u16>(ff->size - rest);
				rest = 0;
				to++;
				break;
			}
		}
		ts->frag_count = static_cast<u8>(to);
		// The merge waits until here so that running out of slots in the loop leaves target's last
		// entry untouched. Both entries held a reference to the same page, and one is dropped.
		if (merge >= 0) {
			skb_page_frag *first = &ss->page_frags[0];
			ts->page_frags[merge].size = static_cast<u16>(ts->page_frags[merge].size + first->size);
			put_page(compound_head(first->pg));
		}
		// Closes the gap in front, so that entry 0 again holds source's next byte.
		unsigned k = 0;
		while (from < ss->frag_count)
			ss->page_frags[k++] = ss->page_frags[from++];
		ss->frag_count = static_cast<u8>(k);
		if (rest > 0 && !k)
			panic("skb_shift_frags: %d bytes left without fragments", rest);
	}
moved:
	target->ip_summed = CSUM_PARTIAL;
	source->ip_summed = CSUM_PARTIAL;
	source->len -= n;
	source->data_len -= n;
	source->mem_size -= n;
	target->len += n;
	target->data_len += n;
	target->mem_size += n;
	return n;
}

// Appends all of from, or returns false. On success the caller still has to release from, and
// fragment_stolen says that its head page now belongs to the target and must not be freed with it.
// delta_mem_size is the charge the target gained, 0 for a plain copy.
bool
skb_try_coalesce(sk_buff *to, sk_buff *from, bool *fragment_stolen, int *delta_mem_size)
{
	static bool warned;
	*fragment_stolen = false;
	if (skb_cloned(to))
		return false;
	const unsigned len = from->len;
	if (static_cast<int>(len) <= skb_tailroom(to)) {
		if (len && skb_copy_bits(from, 0, skb_put(to, len), static_cast<int>(len)))
			panic("skb_try_coalesce: the source is shorter than its length");
		*delta_mem_size = 0;
		return true;
	}
	skb_shared_block *ts = skb_shinfo(to);
	skb_shared_block *fs = skb_shinfo(from);
	if (ts->frag_chain || fs->frag_chain)
		return false;
	int delta;
	if (skb_headlen(from)) {
		// The linear data needs a slot of its own, hence the stricter comparison than in the other
		// branch, which may fill the table.
		if (ts->frag_count + fs->frag_count >= SKB_MAX_FRAGS || skb_head_locked(from))
			return false;
		delta = static_cast<int>(from->mem_size) - static_cast<int>(SKB_HEAD_CHARGE);
		page *pg = compound_head(virt_to_page(from->head));
		skb_page_frag *f = &ts->page_frags[ts->frag_count++];
		f->pg = pg;
		// pg is the first page of the compound page, so the offset counts from there. No reference
		// is taken: the one held for the head passes to this entry.
		f->offset = static_cast<u16>(from->data - static_cast<u8 *>(page_address(pg)));
		f->size = static_cast<u16>(skb_headlen(from));
		if (page_from_reserves(pg))
			to->from_reserves = 1;
		*fragment_stolen = true;
	} else {
		if (ts->frag_count + fs->frag_count > SKB_MAX_FRAGS)
			return false;
		// Just the pages move, so the linear area, its shared block and the head charge stay with
		// from. In the stealing branch the area goes along and SKB_HEAD_CHARGE alone stays.
		delta = static_cast<int>(from->mem_size) -
			static_cast<int>(skb_end_offset(from) + SKB_TRUESIZE_EXTRA);
	}
	if (delta < static_cast<int>(len) && !warned) {
		warned = true;
		warn_slowpath_null("net/core/skbuff", __LINE__);
	}
	memcpy(ts->page_frags + ts->frag_count, fs->page_frags,
	       fs->frag_count * sizeof(skb_page_frag));
	ts->frag_count = static_cast<u8>(ts->frag_count + fs->frag_count);
	if (!skb_cloned(from))
		fs->frag_count = 0;	// the references move with the entries
	// Has work to do only for a cloned from, whose entries stay for its clones; otherwise the
	// count is already zero.
	for (unsigned i = 0; i < fs->frag_count; i++)
		frag_ref(&fs->page_frags[i]);
	to->mem_size += delta;
	to->len += len;
	to->data_len += len;
	*delta_mem_size = delta;
	return true;
}

// The entry takes over the caller's page reference. Slots must be filled in order, since the count
// becomes i + 1, and charge is the memory to account for, which may differ from size.
void
skb_add_rx_frag(sk_buff *skb, int i, page *pg, int offset, int size, unsigned charge)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	shinfo->page_frags[i] = {pg, static_cast<u16>(offset), static_cast<u16>(size)};
	shinfo->frag_count = static_cast<u8>(i + 1);
	if (page_from_reserves(pg))
		skb->from_reserves = 1;
	skb->len += size;
	skb->data_len += size;
	skb->mem_size += charge;
}

// The new bytes must directly follow fragment i in its page; the entry still holds a single
// reference.
void
skb_coalesce_rx_frag(sk_buff *skb, int i, int size, unsigned charge)
{
	skb_page_frag *f = &skb_shinfo(skb)->page_frags[i];
	f->size = static_cast<u16>(f->size + size);
	skb->len += size;
	skb->data_len += size;
	skb->mem_size += charge;
}

// Adds one fragment per piece copied into the sock's page. After an error the pieces already
// appended stay in skb and stay charged.
int
skb_append_datato_frags(sock *sk, sk_buff *skb,
			int (*getfrag)(void *from, char *to, int offset, int len, int odd,
				       sk_buff *skb),
			void *from, int length)
{
	skb_page_frag *pfrag = &sk->frag;
	int offset = 0;
	while (length > 0) {
		skb_shared_block *shinfo = skb_shinfo(skb);
		if (shinfo->frag_count == SKB_MAX_FRAGS)
			return -EMSGSIZE;
		if (!sk_page_frag_refill(sk, pfrag))
			return -ENOMEM;
		// With 1000 bytes left in the page and 3000 to go, 1000 are copied and the next round
		// refills.
		const int room = pfrag->size - pfrag->offset;
		const int copy = room < length ? room : length;
		char *dst = static_cast<char *>(page_address(pfrag->pg)) + pfrag->offset;
		if (getfrag(from, dst, offset, copy, 0, skb) < 0)
			return -EFAULT;
		const unsigned i = shinfo->frag_count;
		shinfo->page_frags[i] = {pfrag->pg, pfrag->offset, static_cast<u16>(copy)};
		shinfo->frag_count = static_cast<u8>(i + 1);
		if (page_from_reserves(pfrag->pg))
			skb->from_reserves = 1;
		pfrag->offset = static_cast<u16>(pfrag->offset + copy);
		// The sock keeps its own reference for later appends, so the entry needs another.
		get_page(compound_head(pfrag->pg));
		skb->mem_size += copy;
		(void)atomic_add_return(copy, &sk->wmem_alloc);
		skb->len += copy;
		skb->data_len += copy;
		offset += copy;
		length -= copy;
	}
	return 0;
}

// A chain forces a full copy, because skb_zerocopy passes on just fragment entries. The linear
// part is copied when its head is not in a page, it is under 32 bytes or no slot is free for it;
// with 0 its page is shared as well.
unsigned
skb_zerocopy_headlen(const sk_buff *from)
{
	if (skb_shinfo(from)->frag_chain)
		return from->len;
	if (!from->head_in_page || skb_headlen(from) < 32 ||
	    skb_shinfo(from)->frag_count >= SKB_MAX_FRAGS)
		return skb_headlen(from);
	return 0;
}

int
skb_zerocopy(sk_buff *to, sk_buff *from, int len, int hlen)
{
	if (!from->head_in_page && hlen <= 0)
		panic("skb_zerocopy: a kmalloc head needs copied header bytes");
	if (len <= skb_tailroom(to))
		return skb_copy_bits(from, 0, skb_put(to, static_cast<unsigned>(len)), len);
	int plen = 0;
	if (hlen > 0) {
		const int err = skb_copy_bits(from, 0, skb_put(to, static_cast<unsigned>(hlen)), hlen);
		if (err)
			return err;
		len -= hlen;
	} else {
		// Without copied headers the linear part becomes fragment 0 with a reference of its own,
		// cut to len if that is shorter.
		plen = len < static_cast<int>(skb_headlen(from)) ? len : static_cast<int>(skb_headlen(from));
		if (plen) {
			page *pg = compound_head(virt_to_page(from->head));
			get_page(pg);
			skb_shinfo(to)->page_frags[0] = {
				pg, static_cast<u16>(from->data - static_cast<u8 *>(page_address(pg))),
				static_cast<u16>(plen)};
			skb_shinfo(to)->frag_count = 1;
			len -= plen;
		}
	}
	// len is now what the fragments must supply. For 600 bytes with 100 copied, 500 are added, and
	// fragments of 300 and 500 then give 300 and 200.
	to->mem_size += len + plen;
	to->len += len + plen;
	to->data_len += len + plen;
	if ((skb_shinfo(from)->tx_marks & SKB_TX_ZEROCOPY) && skb_copy_ubufs(from, GFP_ATOMIC)) {
		skb_tx_error(from);
		return -ENOMEM;
	}
	// Read after skb_copy_ubufs, which may have replaced the fragments.
	skb_shared_block *fs = skb_shinfo(from);
	skb_shared_block *ts = skb_shinfo(to);
	unsigned j = ts->frag_count;
	for (unsigned i = 0; i < fs->frag_count && len > 0; i++) {
		ts->page_frags[j] = fs->page_frags[i];
		if (ts->page_frags[j].size > len)
			ts->page_frags[j].size = static_cast<u16>(len);
		len -= ts->page_frags[j].size;
		frag_ref(&ts->page_frags[j]);
		j++;
	}
	ts->frag_count = static_cast<u8>(j);
	return 0;
}

} // namespace kernel
