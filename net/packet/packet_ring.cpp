// Receive rings shared with the process: set-up and removal, the exact-size mapping, the
// receive function that writes frames (versions 1 and 2) or packs packets into blocks
// (version 3, with the retire timer), and poll. Every status hand-over flushes the data
// cache of the page holding it, so the process sees the data before the status.
//
// Offsets in the frame headers are 16 bits: a frame whose network offset would not fit
// is dropped and counted rather than described wrongly.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/core/filter.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/printk.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <lib/env.h>
#include <lib/string.h>
#include <uapi/fs/poll.h>

#include "packet_internal.h"

namespace kernel {

namespace {

// Moves received packets into memory that the process has mapped. packet_ring_setup takes the
// receive hook off, swaps the block array under pg_vec_lock and points the hook at
// packet_ring_deliver when a receive ring exists. packet_mmap maps the blocks, and while a mapping
// is counted a new set-up fails with -EBUSY. packet_ring_deliver claims its place under the
// receive-queue lock and copies the packet after dropping it. For version 3, delivery and
// packet_block_timer share the packet_block_core under that same lock.
constexpr unsigned RING_PAGE = 4096;
constexpr unsigned BLK_HDR_LEN = sizeof(tpacket_block_desc);
constexpr unsigned HDRLEN_V12 = 52;
constexpr unsigned HDRLEN_V3 = 68;
constexpr u16 VLAN_TAG_PRESENT_BIT = 0x1000;

constexpr unsigned
align8(unsigned x)
{
	return (x + 7) & ~7u;
}

constexpr unsigned
align16(unsigned x)
{
	return (x + 15) & ~15u;
}

bool
ring_addr_is_vmalloc(const void *p)
{
	const auto a = reinterpret_cast<unsigned long>(p);
	return a >= VMALLOC_START && a < VMALLOC_END;
}

} // namespace

// Blocks come from either the page allocator or vmalloc, and the two need different look-ups. The
// address range alone tells them apart, so no flag is kept per block.
page *
ring_page_of(const void *p)
{
	return ring_addr_is_vmalloc(p) ? vmalloc_to_page(p) : virt_to_page(p);
}

void
ring_flush(const void *p)
{
	flush_dcache_page(ring_page_of(p));
}

namespace {

// Every page from start up to (not including) end.
void
ring_flush_range(const u8 *start, const u8 *end)
{
	// Rounding the start down makes a range that begins in mid-page cover its first page too.
	const auto page_mask = ~uintptr_t(RING_PAGE - 1);
	for (uintptr_t a = uintptr_t(start) & page_mask; a < uintptr_t(end); a += RING_PAGE)
		ring_flush(reinterpret_cast<const void *>(a));
}

// ---- Blocks ----

void
packet_block_array_free(u8 **blocks, unsigned order, unsigned count)
{
	for (unsigned i = 0; i < count; i++) {
		// An array whose allocation failed half way has null entries from the failing one on;
		// kzalloc cleared them.
		if (!blocks[i])
			continue;
		if (ring_addr_is_vmalloc(blocks[i]))
			vfree(blocks[i]);
		else
			free_pages(reinterpret_cast<unsigned long>(blocks[i]), order);
	}
	kfree(blocks);
}

// Tries contiguous pages first, without warnings or hard retries, then vmalloc, then contiguous
// pages again with the allocator's full effort. Each attempt asks for zeroed memory: the process
// will see all of it, and a zero status is TP_STATUS_KERNEL, so a new ring starts out owned by the
// kernel.
u8 *
packet_block_alloc(unsigned order)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_COMP | __GFP_ZERO | __GFP_NOWARN | __GFP_NORETRY;
	if (unsigned long a = __get_free_pages(gfp, order))
		return reinterpret_cast<u8 *>(a);
	if (void *v = vzalloc(RING_PAGE << order))
		return static_cast<u8 *>(v);
	return reinterpret_cast<u8 *>(__get_free_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, order));
}

u8 **
packet_block_array_alloc(unsigned order, unsigned count)
{
	// With four-byte pointers, 0x40000000 entries would need 2^32 bytes, which wraps to 0; the
	// bound keeps the product in range.
	if (count > 0x3FFFFFFF)
		return nullptr;
	auto **blocks = static_cast<u8 **>(kzalloc(count * sizeof(u8 *), GFP_KERNEL));
	if (!blocks)
		return nullptr;
	for (unsigned i = 0; i < count; i++) {
		blocks[i] = packet_block_alloc(order);
		if (!blocks[i]) {
			packet_block_array_free(blocks, order, count);
			return nullptr;
		}
	}
	return blocks;
}

} // namespace

// ---- Version 1 and 2 frames ----

u8 *
packet_frame_at(const packet_ring *rb, unsigned index)
{
	const unsigned block = index / rb->frames_per_block;
	const unsigned in_block = index % rb->frames_per_block;
	return rb->blocks[block] + in_block * rb->frame_size;
}

u32
packet_frame_get_status(const u8 *frame)
{
	// The process writes the status through its own mapping; the flush comes before the read so
	// that its latest value is seen.
	ring_flush(frame);
	u32 status;
	// The status is the first word of the header in versions 1 and 2 alike, so one routine serves
	// both.
	memcpy(&status, frame, sizeof status);
	return status;
}

void
packet_frame_set_status(u8 *frame, u32 status)
{
	memcpy(frame, &status, sizeof status);
	ring_flush(frame);
}

// Returns the frame only if its status is the wanted one, else null. Receive asks for
// TP_STATUS_KERNEL, a free slot; poll also asks for TP_STATUS_AVAILABLE on the transmit ring.
u8 *
packet_frame_lookup(const packet_ring *rb, unsigned index, u32 status)
{
	u8 *frame = packet_frame_at(rb, index);
	return packet_frame_get_status(frame) == status ? frame : nullptr;
}

namespace {

unsigned
packet_prev_index(const packet_ring *rb, unsigned index)
{
	// Index 0 wraps to the last frame: with 8 frames frame_max is 7, so the one before 0 is 7.
	return index ? index - 1 : rb->frame_max;
}

// ---- Version 3 blocks ----

tpacket_block_desc *
block_desc(u8 *block)
{
	return reinterpret_cast<tpacket_block_desc *>(block);
}

u32
block_status(packet_block_core *core, unsigned index)
{
	u8 *block = core->blocks[index];
	ring_flush(block);
	return block_desc(block)->block_status;
}

// Starts filling a block from empty, under the receive-queue lock. The caller has checked that its
// status is TP_STATUS_KERNEL, since the header is overwritten here. Opening also ends a freeze and
// restarts the timer, so a block gets a full time-out from its opening.
void
packet_block_open(packet_block_core *core, unsigned index)
{
	u8 *block = core->blocks[index];
	tpacket_block_desc *d = block_desc(block);
	d->seq_num = core->seq++;
	d->num_pkts = 0;
	// The length counts the block header and the private area from the start, so it is also the
	// offset of the first packet.
	d->blk_len = BLK_HDR_LEN + core->priv_size;
	d->offset_to_first_pkt = d->blk_len;
	timespec64 ts;
	getnstimeofday64(&ts);
	d->ts_first_sec = u32(ts.tv_sec);
	d->ts_first_nsec = u32(ts.tv_nsec);
	d->offset_to_priv = BLK_HDR_LEN;
	d->version = TPACKET_V3;
	core->active = u16(index);
	core->start = block;
	core->next_pos = block + d->blk_len;
	core->prev = core->next_pos;
	core->end = block + core->block_size;
	core->frozen = 0;
	(void)mod_timer(&core->timer, jiffies + core->tov_ticks);
	// packet_block_timer compares this with the active index: if they are still equal when it
	// fires, the block has stayed open for the whole time-out.
	core->last_seen = core->active;
}

tpacket3_hdr *
pkt3(u8 *p)
{
	return reinterpret_cast<tpacket3_hdr *>(p);
}

// Hands the active block to the process and moves on to the next index, without opening it. The
// caller must then look at that next block and either open it or freeze the ring. A block that is
// not the kernel's is left alone, and the index stays.
void
packet_block_retire(packet_sock *po, packet_block_core *core, u32 bits)
{
	u8 *block = core->blocks[core->active];
	tpacket_block_desc *d = block_desc(block);
	if (d->block_status != TP_STATUS_KERNEL)
		return;
	// Copies run in the receive softirq, which the timer's context cannot interrupt on
	// this processor: none can be half done here.
	u32 status = TP_STATUS_USER | bits;
	if (po->stats.drops)
		status |= TP_STATUS_LOSING;
	if (d->num_pkts) {
		tpacket3_hdr *last = pkt3(core->prev);
		// packet_block_fill gave each packet an offset to a following one; the last has none, and
		// 0 tells the reader to stop.
		last->tp_next_offset = 0;
		d->ts_last_sec = last->tp_sec;
		d->ts_last_nsec = last->tp_nsec;
	} else {
		// A block can be retired empty, as when the timer fires with no traffic; its closing time
		// is then the present one.
		timespec64 ts;
		getnstimeofday64(&ts);
		d->ts_last_sec = u32(ts.tv_sec);
		d->ts_last_nsec = u32(ts.tv_nsec);
	}
	// The later pages go first. The first page holds the status, so it is flushed once, after the
	// status has been written.
	ring_flush_range(block + RING_PAGE, block + d->blk_len);
	d->block_status = status;
	ring_flush(block);
	core->active = u16((core->active + 1) % core->block_count);
}

void
packet_fill_vlan3(tpacket3_hdr *h, const sk_buff *skb, u32 *status)
{
	if (skb->vlan_tag & VLAN_TAG_PRESENT_BIT) {
		// The present bit is not part of the tag and is masked out: 0x1064 is reported as 0x0064.
		h->hv1_vlan_tci = u16(skb->vlan_tag & ~VLAN_TAG_PRESENT_BIT);
		h->hv1_vlan_tpid = __builtin_bswap16(skb->vlan_tpid);
		*status |= TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID;
	} else {
		h->hv1_vlan_tci = 0;
		h->hv1_vlan_tpid = 0;
	}
}

u8 *
packet_block_fill(packet_block_core *core, u8 *pos, sk_buff *skb, unsigned len)
{
	tpacket3_hdr *h = pkt3(pos);
	tpacket_block_desc *d = block_desc(core->start);
	// Offsets run from this header to the next, rounded up to keep headers aligned: a packet
	// taking 150 bytes puts the next one 152 further on.
	h->tp_next_offset = align8(len);
	h->tp_status = 0;
	core->prev = pos;
	core->next_pos = pos + align8(len);
	d->blk_len += align8(len);
	d->num_pkts++;
	atomic_inc(&core->copies);
	h->hv1_padding = 0;
	u32 status = 0;
	packet_fill_vlan3(h, skb, &status);
	h->tp_status = status;
	if (core->feature & 1) {
		// The hash is computed only if the ring asked for it and the buffer does not carry one
		// already.
		if (!skb->flow_hash)
			__skb_get_hash(skb);
		h->hv1_rxhash = skb->flow_hash;
	} else {
		h->hv1_rxhash = 0;
	}
	return pos;
}

// Room for len bytes in the active block, under the receive-queue lock; null when none.
u8 *
packet_block_room(packet_sock *po, sk_buff *skb, unsigned len)
{
	packet_block_core *core = &po->rx_ring.core;
	// A frozen ring has run into a block the process still holds. Each new packet looks again, and
	// the first one to find the block returned opens it and goes in.
	if (core->frozen) {
		if (block_status(core, core->active) != TP_STATUS_KERNEL)
			return nullptr;
		packet_block_open(core, core->active);
	}
	// The comparison is strict: a packet that would end exactly at the block's end goes to the
	// next block.
	if (core->next_pos + align8(len) < core->end)
		return packet_block_fill(core, core->next_pos, skb, len);
	packet_block_retire(po, core, 0);
	if (block_status(core, core->active) != TP_STATUS_KERNEL) {
		core->frozen = 1;
		po->stats.freezes++;
		return nullptr;
	}
	packet_block_open(core, core->active);
	// The fit is not tested again, because packet_ring_deliver has already limited the length to
	// max_pkt, what an empty block can hold.
	return packet_block_fill(core, core->next_pos, skb, len);
}

void
packet_block_timer(unsigned long data)
{
	auto *po = reinterpret_cast<packet_sock *>(data);
	packet_block_core *core = &po->rx_ring.core;
	spin_lock(&po->sk.receive_queue.lock);
	if (core->timer_deleted)
		goto out;
	// The indexes differ when delivery retired a block and froze on the next one. That firing only
	// records the new index; the following one takes the frozen branch and checks whether the
	// block has come back.
	if (core->active == core->last_seen) {
		if (!core->frozen) {
			packet_block_retire(po, core, TP_STATUS_BLK_TMO);
			if (block_status(core, core->active) != TP_STATUS_KERNEL) {
				core->frozen = 1;
				po->stats.freezes++;
			} else {
				packet_block_open(core, core->active);
				// packet_block_open has already restarted the timer and set last_seen, so the
				// common ending is skipped.
				goto out;
			}
		} else if (block_status(core, core->active) == TP_STATUS_KERNEL) {
			packet_block_open(core, core->active);
			goto out;
		}
	}
	(void)mod_timer(&core->timer, jiffies + core->tov_ticks);
	core->last_seen = core->active;
out:
	spin_unlock(&po->sk.receive_queue.lock);
}

// The retire time-out: the request's, else one from the bound device's speed.
unsigned
packet_retire_tov(packet_sock *po, const tpacket_req3 *req)
{
	if (req->tp_retire_blk_tov)
		return req->tp_retire_blk_tov;
	rtnl_guard guard;
	net_device *dev = __dev_get_by_index(&init_net, po->ifindex);
	if (!dev)
		return 8;
	ethtool_cmd cmd = {};
	if (__ethtool_get_settings(dev, &cmd))
		return 0;
	const u32 speed = ethtool_cmd_speed(&cmd);
	if (speed < 1000 || speed == 0xFFFFFFFF)
		return 8;
	// Roughly the milliseconds the link needs to fill a block, plus one. A block of 1048576 bytes
	// is 8 megabits: at speed 1000 that gives 8 / 1 + 1 = 9, at 10000 it gives 8 / 10 + 1 = 1.
	return ((req->tp_block_size * 8u) / 1048576u) / (speed / 1000u) + 1;
}

void
packet_block_core_init(packet_sock *po, packet_ring *rb, const tpacket_req3 *req)
{
	packet_block_core *core = &rb->core;
	// The timer must be off the queue before the core that contains it is cleared.
	del_timer(&core->timer);
	*core = {};
	core->seq = 1;
	core->blocks = rb->blocks;
	core->block_size = req->tp_block_size;
	core->block_count = req->tp_block_nr;
	core->hdrlen = po->tp_hdrlen;
	core->version = u16(po->tp_version);
	po->stats.freezes = 0;
	core->tov_ms = u16(packet_retire_tov(po, req));
	core->tov_ticks = msecs_to_jiffies(core->tov_ms);
	core->priv_size = u16(align8(req->tp_sizeof_priv));
	core->max_pkt = req->tp_block_size - BLK_HDR_LEN - core->priv_size;
	core->feature = req->tp_feature_req_word;
	setup_timer(&core->timer, packet_block_timer, reinterpret_cast<unsigned long>(po));
	packet_block_open(core, 0);
}

// The geometry of a request: 0 or -EINVAL. Products are taken in 64 bits so that a
// request cannot wrap its way past the checks.
int
packet_ring_geometry_check(const packet_sock *po, const tpacket_req3 *req, unsigned hdrlen)
{
	if (s32(req->tp_block_size) <= 0 || req->tp_block_size % RING_PAGE)
		return -EINVAL;
	if (po->tp_version == TPACKET_V3 &&
	    s64(req->tp_block_size) - BLK_HDR_LEN - s64(align8(req->tp_sizeof_priv)) <= 0)
		return -EINVAL;
	if (u64(req->tp_frame_size) < u64(hdrlen) + po->tp_reserve || req->tp_frame_size % 16)
		return -EINVAL;
	const unsigned frames_per_block = req->tp_block_size / req->tp_frame_size;
	if (!frames_per_block)
		return -EINVAL;
	// The frame count must match the blocks exactly. Blocks of 4096 with frames of 2048 hold 2
	// each, so 4 blocks need a count of 8; 7 or 9 is refused.
	if (u64(frames_per_block) * req->tp_block_nr != req->tp_frame_nr)
		return -EINVAL;
	// The whole mapping must be expressible in the address space's 32 bits.
	if (u64(req->tp_block_size) * req->tp_block_nr >= (u64(1) << 32))
		return -EINVAL;
	return 0;
}

// The smallest order whose pages hold size bytes: 4096 gives 0, 12288 gives 2. The latter
// allocates 16384 bytes, but pages_per_block stays 3, so the spare page is never mapped.
unsigned
ring_order(unsigned size)
{
	unsigned order = 0;
	while ((u64(RING_PAGE) << order) < size)
		order++;
	return order;
}

// Puts the new block array in place of the old one, which *blocks, *order and *count then
// describe for freeing. Under pg_vec_lock and the owner lock.
void
packet_ring_swap(packet_sock *po, packet_ring *rb, skb_queue *rb_queue, const tpacket_req3 *req,
		 u8 ***blocks, unsigned *order, unsigned *count, unsigned hdrlen, bool tx)
{
	{
		spin_bh_guard qg(&rb_queue->lock);
		u8 **old = rb->blocks;
		rb->blocks = *blocks;
		*blocks = old;
		rb->head = 0;
		rb->frame_max = req->tp_frame_nr - 1;
		rb->frame_size = req->tp_frame_size;
		rb->frames_per_block = req->tp_frame_size ? req->tp_block_size / req->tp_frame_size : 0;
		const unsigned old_order = rb->order;
		rb->order = *order;
		*order = old_order;
		const unsigned old_count = rb->block_count;
		rb->block_count = req->tp_block_nr;
		*count = old_count;
		rb->pages_per_block = req->tp_block_size / RING_PAGE;
		if (rb->blocks)
			po->tp_hdrlen = hdrlen;
		// The presence of a receive ring picks the receive function. The hook is detached during
		// the swap, so no packet meets the new function with the old blocks.
		if (!tx)
			po->prot_hook.func = po->rx_ring.blocks ? packet_ring_deliver : packet_deliver;
	}
	skb_queue_purge(rb_queue);
	if (atomic_read(&po->mapped))
		printk(KERN_ERR "packet_mmap: vma is busy: %d\n", atomic_read(&po->mapped));
	if (!tx && rb->blocks && po->tp_version == TPACKET_V3) {
		spin_bh_guard qg(&rb_queue->lock);
		packet_block_core_init(po, rb, req);
	}
}

} // namespace

void
packet_ring_sock_init(packet_sock *po)
{
	po->rx_ring = {};
	po->tx_ring = {};
	po->tp_hdrlen = 0;
	atomic_set(&po->mapped, 0);
	mutex_init(&po->pg_vec_lock);
	po->fanout = nullptr;
	// The timer is set up even without a ring, because packet_block_core_init and the closing path
	// both call del_timer on it.
	setup_timer(&po->rx_ring.core.timer, packet_block_timer, reinterpret_cast<unsigned long>(po));
}

int
packet_ring_setup(struct sock *sk, const tpacket_req3 *req, bool closing, bool tx)
{
	packet_sock *po = pkt_sk(sk);
	if (!closing && tx && po->tp_version == TPACKET_V3) {
		warn_slowpath_fmt("net/packet/af_packet", __LINE__, "Tx-ring is not supported.\n");
		return -EINVAL;
	}
	packet_ring *rb = tx ? &po->tx_ring : &po->rx_ring;
	skb_queue *rb_queue = tx ? &sk->write_queue : &sk->receive_queue;
	if (!closing && (atomic_read(&po->mapped) || rb->pending))
		return -EBUSY;

	u8 **blocks = nullptr;
	unsigned order = 0;
	unsigned hdrlen = po->tp_hdrlen;
	// A block count of zero asks for removal: the new array stays null, and the frame count must
	// be zero as well.
	if (req->tp_block_nr) {
		if (rb->blocks)
			return -EBUSY;
		hdrlen = po->tp_version == TPACKET_V3 ? HDRLEN_V3 : HDRLEN_V12;
		if (packet_ring_geometry_check(po, req, hdrlen))
			return -EINVAL;
		order = ring_order(req->tp_block_size);
		blocks = packet_block_array_alloc(order, req->tp_block_nr);
		if (!blocks)
			return -ENOMEM;
	} else if (req->tp_frame_nr) {
		return -EINVAL;
	}

	lock_sock(sk);
	const bool was_running = po->running;
	const u16 num = po->num;
	if (was_running) {
		po->num = 0;
		packet_hook_detach(sk, false);
	}
	// Waits for receive functions already running, which may still be using the old blocks
	// although the hook is off.
	synchronize_net();

	int err = -EBUSY;
	// Starts as the new array's count, so that if the swap is refused below, the unused new blocks
	// are the ones freed. After a swap it is the old array's count.
	unsigned old_count = req->tp_block_nr;
	{
		mutex_guard guard(&po->pg_vec_lock);
		// Checked again under the lock that packet_mmap holds while it counts a mapping: one may
		// have appeared since the first test.
		if (closing || !atomic_read(&po->mapped)) {
			err = 0;
			packet_ring_swap(po, rb, rb_queue, req, &blocks, &order, &old_count, hdrlen, tx);
			if (closing && !tx) {
				{
					spin_bh_guard qg(&rb_queue->lock);
					// Set under the lock the timer function takes, so one still waiting for it
					// leaves at its first test and does not arm the timer again.
					rb->core.timer_deleted = 1;
				}
				(void)del_timer(&rb->core.timer);
			}
		}
	}
	if (was_running) {
		po->num = num;
		packet_hook_attach(sk);
	}
	release_sock(sk);
	if (blocks)
		packet_block_array_free(blocks, order, old_count);
	return err;
}

// ---- Mapping ----

namespace {

void
packet_vm_open(vm_area_struct *vma)
{
	int err;
	socket *sock = sock_from_file(vma->vm_file, &err);
	if (sock && sock->sk)
		atomic_inc(&pkt_sk(sock->sk)->mapped);
}

void
packet_vm_close(vm_area_struct *vma)
{
	int err;
	socket *sock = sock_from_file(vma->vm_file, &err);
	if (sock && sock->sk)
		(void)atomic_sub_return(1, &pkt_sk(sock->sk)->mapped);
}

const vma_operations packet_vm_ops = {
	.open = packet_vm_open,
	.close = packet_vm_close,
	.fault = nullptr,
	.map_pages = nullptr,
	.page_mkwrite = nullptr,
	.access = nullptr,
	.name = nullptr,
	.remap_pages = nullptr,
};

int
packet_map_ring(vm_area_struct *vma, const packet_ring *rb, u32 *at)
{
	if (!rb->blocks)
		return 0;
	for (unsigned b = 0; b < rb->block_count; b++) {
		u8 *kaddr = rb->blocks[b];
		for (unsigned pg = 0; pg < rb->pages_per_block; pg++) {
			// Pages are looked up one by one because a vmalloc block is not contiguous in physical
			// memory.
			page *p = ring_page_of(kaddr + pg * RING_PAGE);
			if (int err = vm_insert_page(vma, *at, p))
				return err;
			*at += RING_PAGE;
		}
	}
	return 0;
}

u64
packet_ring_bytes(const packet_ring *rb)
{
	return rb->blocks ? u64(rb->block_count) * rb->pages_per_block * RING_PAGE : 0;
}

} // namespace

int
packet_mmap(file *, socket *sock, vm_area_struct *vma)
{
	packet_sock *po = pkt_sk(sock->sk);
	if (vma->page_offset)
		return -EINVAL;
	mutex_guard guard(&po->pg_vec_lock);
	// One mapping covers both rings, receive first and transmit right after it, and its size must
	// match exactly. A single ring of 4 blocks of 4096 bytes needs 16384.
	const u64 expected = packet_ring_bytes(&po->rx_ring) + packet_ring_bytes(&po->tx_ring);
	if (!expected || expected != u64(vma->end - vma->start))
		return -EINVAL;
	u32 at = vma->start;
	if (int err = packet_map_ring(vma, &po->rx_ring, &at))
		return err;
	if (int err = packet_map_ring(vma, &po->tx_ring, &at))
		return err;
	// The first mapping is counted here by hand; from then on the area's open and close keep the
	// count.
	atomic_inc(&po->mapped);
	vma->vm_ops = &packet_vm_ops;
	return 0;
}

// ---- Receive ----

namespace {

// What a frame would need of the ring before the copy: where it goes and how it is laid.
struct ring_slot {
	unsigned snaplen;
	unsigned macoff;
	unsigned netoff;
	u32 status;
	u8 *h;
};

void
packet_fill_ll3(u8 *at, sk_buff *skb, net_device *dev, const net_device *orig_dev,
		const packet_sock *po)
{
	// Built from zeros and copied whole, so address bytes the device does not fill reach the
	// process as zeros.
	sockaddr_ll sll = {};
	sll.sll_family = AF_PACKET;
	sll.sll_hatype = dev->type;
	sll.sll_protocol = skb->protocol;
	sll.sll_pkttype = u8(skb->packet_type);
	sll.sll_ifindex = po->origdev ? orig_dev->ifindex : dev->ifindex;
	if (dev->header_ops && dev->header_ops->parse) {
		u8 haddr[MAX_ADDR_LEN];
		int n = dev->header_ops->parse(skb, haddr);
		if (n > int(sizeof sll.sll_addr))
			n = int(sizeof sll.sll_addr);
		if (n > 0) {
			memcpy(sll.sll_addr, haddr, size_t(n));
			sll.sll_halen = u8(n);
		}
	}
	memcpy(at, &sll, sizeof sll);
}

void
packet_ring_timestamp(const sk_buff *skb, unsigned flags, timespec64 *ts, u32 *status)
{
	// A raw hardware stamp when asked for one, else the buffer's software stamp, else now.
	if ((flags & 0x40) && skb_shinfo(skb)->hw_stamp) {
		*ts = ns_to_timespec64(s64(skb_shinfo(skb)->hw_stamp));
		*status |= TP_STATUS_TS_RAW_HARDWARE;
		return;
	}
	if (skb->stamp) {
		*ts = ns_to_timespec64(skb->stamp);
		*status |= TP_STATUS_TS_SOFTWARE;
		return;
	}
	getnstimeofday64(ts);
}

// Fills in everything but the version 1 and 2 status: the caller writes that last, since it gives
// the frame away. A version 3 packet is covered by its block's status, so its own can be set here.
void
packet_fill_header(packet_sock *po, ring_slot *s, sk_buff *skb, u32 origlen)
{
	timespec64 ts;
	packet_ring_timestamp(skb, po->tp_tstamp, &ts, &s->status);
	switch (po->tp_version) {
	case TPACKET_V1: {
		auto *h = reinterpret_cast<tpacket_hdr *>(s->h);
		h->tp_len = origlen;
		h->tp_snaplen = s->snaplen;
		h->tp_mac = u16(s->macoff);
		h->tp_net = u16(s->netoff);
		h->tp_sec = u32(ts.tv_sec);
		h->tp_usec = u32(ts.tv_nsec / 1000);
		break;
	}
	case TPACKET_V2: {
		auto *h = reinterpret_cast<tpacket2_hdr *>(s->h);
		h->tp_len = origlen;
		h->tp_snaplen = s->snaplen;
		h->tp_mac = u16(s->macoff);
		h->tp_net = u16(s->netoff);
		h->tp_sec = u32(ts.tv_sec);
		h->tp_nsec = u32(ts.tv_nsec);
		if (skb->vlan_tag & VLAN_TAG_PRESENT_BIT) {
			h->tp_vlan_tci = u16(skb->vlan_tag & ~VLAN_TAG_PRESENT_BIT);
			h->tp_vlan_tpid = __builtin_bswap16(skb->vlan_tpid);
			s->status |= TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID;
		} else {
			h->tp_vlan_tci = 0;
			h->tp_vlan_tpid = 0;
		}
		memset(h->tp_padding, 0, sizeof h->tp_padding);
		break;
	}
	default: {
		tpacket3_hdr *h = pkt3(s->h);
		// Added to, not assigned: packet_block_fill has already stored the VLAN bits.
		h->tp_status |= s->status;
		h->tp_len = origlen;
		h->tp_snaplen = s->snaplen;
		h->tp_mac = u16(s->macoff);
		h->tp_net = u16(s->netoff);
		h->tp_sec = u32(ts.tv_sec);
		h->tp_nsec = u32(ts.tv_nsec);
		memset(h->tp_padding, 0, sizeof h->tp_padding);
		break;
	}
	}
}

// The offsets of the copy in the frame: false when the network offset would not fit
// the header's 16 bits.
bool
packet_ring_offsets(const packet_sock *po, const sk_buff *skb, ring_slot *s)
{
	const unsigned hdrlen = po->tp_hdrlen;
	u64 netoff;
	u64 macoff;
	if (po->sk.type == SOCK_DGRAM) {
		netoff = u64(align16(hdrlen)) + 16 + po->tp_reserve;
		macoff = netoff;
	} else {
		const unsigned m = unsigned(skb->head + skb->l3_off - skb->data);
		// Leaves at least 16 bytes for the link header and aligns the network header before the
		// reserve is added. For a header length of 52 and a 14-byte Ethernet header, netoff is
		// align16(52 + 16) = 80 and macoff 80 - 14 = 66.
		netoff = u64(align16(hdrlen + (m > 16 ? m : 16))) + po->tp_reserve;
		macoff = netoff - m;
	}
	if (netoff > 0xFFFF)
		return false;
	s->netoff = unsigned(netoff);
	s->macoff = unsigned(macoff);
	return true;
}

} // namespace

int
packet_ring_deliver(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *orig_dev)
{
	struct sock *sk = static_cast<struct sock *>(pt->af_packet_priv);
	packet_sock *po = pkt_sk(sk);
	packet_ring *rb = &po->rx_ring;
	u8 *const skb_head = skb->data;
	const u32 skb_len = skb->len;
	sk_buff *copy_skb = nullptr;
	ring_slot s = {};
	u32 res;

	if (!(po->recv_type_mask & (1u << skb->packet_type)))
		goto drop;
	if (dev->header_ops) {
		if (sk->type != SOCK_DGRAM)
			(void)skb_push(skb, unsigned(skb->data - (skb->head + skb->l2_off)));
		else if (skb->packet_type == PACKET_OUTGOING)
			(void)skb_pull(skb, unsigned(skb->head + skb->l3_off - skb->data));
	}
	rcu_read_lock();
	res = sk_filter_run(sk, skb);
	rcu_read_unlock();
	if (!res)
		goto drop;
	s.snaplen = res < skb->len ? res : skb->len;
	s.status = TP_STATUS_USER;
	if (skb->ip_summed == CSUM_PARTIAL)
		s.status |= TP_STATUS_CSUMNOTREADY;
	if (!packet_ring_offsets(po, skb, &s)) {
		spin_lock(&sk->receive_queue.lock);
		po->stats.drops++;
		atomic_inc(&sk->drops);
		spin_unlock(&sk->receive_queue.lock);
		goto drop;
	}
	if (po->tp_version <= TPACKET_V2) {
		if (s.macoff + s.snaplen > rb->frame_size) {
			if (po->copy_thresh && atomic_read(&sk->rmem_alloc) < sk_rcvbuf_unlocked(sk)) {
				copy_skb = skb_shared(skb) ? skb_clone(skb, GFP_ATOMIC) : skb_get(skb);
				if (copy_skb)
					skb_set_owner_r(copy_skb, sk);
			}
			// Cuts the copy to what the frame holds: with frames of 2048 and macoff 66, at most
			// 1982 bytes. tp_len still reports the full length.
			s.snaplen = rb->frame_size > s.macoff ? rb->frame_size - s.macoff : 0;
		}
	} else if (s.macoff + s.snaplen > rb->core.max_pkt) {
		static bool warned;
		const unsigned clamped = rb->core.max_pkt > s.macoff ? rb->core.max_pkt - s.macoff : 0;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "tpacket_rcv: packet too big, clamped from %u to %u. "
					    "macoff=%u\n", s.snaplen, clamped, s.macoff);
		}
		s.snaplen = clamped;
		if (!clamped)
			s.macoff = rb->core.max_pkt;
	}

	spin_lock(&sk->receive_queue.lock);
	if (po->tp_version <= TPACKET_V2)
		s.h = packet_frame_lookup(rb, rb->head, TP_STATUS_KERNEL);
	else
		s.h = packet_block_room(po, skb, s.macoff + s.snaplen);
	if (!s.h) {
		po->stats.drops++;
		atomic_inc(&sk->drops);
		spin_unlock(&sk->receive_queue.lock);
		// The reader is woken though nothing was stored: a full ring moves on only when it hands
		// slots back.
		sk->data_ready(sk);
		if (copy_skb)
			kfree_skb(copy_skb);
		goto drop;
	}
	if (po->tp_version <= TPACKET_V2) {
		// The head moves on before the lock is dropped, so the next packet looks at the next frame
		// while this one is still being copied.
		rb->head = rb->head == rb->frame_max ? 0 : rb->head + 1;
		if (po->stats.drops)
			s.status |= TP_STATUS_LOSING;
	}
	po->stats.packets++;
	if (copy_skb)
		s.status |= TP_STATUS_COPY;
	spin_unlock(&sk->receive_queue.lock);
	if (copy_skb)
		skb_queue_tail(&sk->receive_queue, copy_skb);

	(void)skb_copy_bits(skb, 0, s.h + s.macoff, int(s.snaplen));
	packet_fill_header(po, &s, skb, skb->len);
	packet_fill_ll3(s.h + (po->tp_version <= TPACKET_V2 ? TPACKET_ADDR_OFF : TPACKET3_ADDR_OFF),
			skb, dev, orig_dev, po);
	if (po->tp_version <= TPACKET_V2) {
		ring_flush_range(s.h, s.h + s.macoff + s.snaplen);
		packet_frame_set_status(s.h, s.status);
	} else {
		(void)atomic_sub_return(1, &rb->core.copies);
	}
	sk->data_ready(sk);

// Successful delivery falls through to here as well: the ring has its own copy, so the buffer's
// reference is given up on every path.
drop:
	if (skb_head != skb->data && skb_shared(skb)) {
		skb->data = skb_head;
		skb->len = skb_len;
	}
	kfree_skb(skb);
	return 0;
}

// Tells whether a packet would find room, by queue space without a receive ring, else by the next
// frame or the active block. Nothing is claimed, so delivery checks for itself.
bool
packet_has_room(struct sock *sk, const sk_buff *skb)
{
	packet_sock *po = pkt_sk(sk);
	if (po->prot_hook.func != packet_ring_deliver)
		return atomic_read(&sk->rmem_alloc) + int(skb->mem_size) <= sk_rcvbuf_unlocked(sk);
	if (po->tp_version <= TPACKET_V2)
		return packet_frame_lookup(&po->rx_ring, po->rx_ring.head, TP_STATUS_KERNEL);
	return block_status(&po->rx_ring.core, po->rx_ring.core.active) == TP_STATUS_KERNEL;
}

u32
packet_poll(file *f, socket *sock, poll_registration *reg)
{
	struct sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	u32 mask = datagram_poll(f, sock, reg);
	spin_bh_guard rg(&sk->receive_queue.lock);
	packet_ring *rx = &po->rx_ring;
	if (rx->blocks) {
		if (po->tp_version <= TPACKET_V2) {
			// Looks at the frame filled last, just behind the head: while it is not the kernel's,
			// there is something to read. The version 3 branch does the same with the block before
			// the active one.
			if (!packet_frame_lookup(rx, packet_prev_index(rx, rx->head), TP_STATUS_KERNEL))
				mask |= POLLIN | POLLRDNORM;
		} else {
			const unsigned prev = rx->core.active ? rx->core.active - 1u
							      : rx->core.block_count - 1u;
			if (block_status(&rx->core, prev) != TP_STATUS_KERNEL)
				mask |= POLLIN | POLLRDNORM;
		}
	}
	if (po->tx_ring.blocks &&
	    packet_frame_lookup(&po->tx_ring, po->tx_ring.head, TP_STATUS_AVAILABLE))
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

} // namespace kernel
