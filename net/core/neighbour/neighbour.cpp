// Neighbour entries: destruction, the timer with its reference, the reachability state
// machine, the resolution queue and its probes, updates, and the announcements of changes.
//
// Layers: the timer and the send path move an entry between the states; neigh_update is
// where what a family learned enters; both drop the entry lock (bottom halves) before
// calling out to solicit, error_report, output and the announcements, and re-check the
// state after taking it again.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <kernel/container_of.h>
#include <lib/err.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

constexpr unsigned long min_timer_delay = 50;	// half a second

void
neigh_lock(neighbour *) ACQUIRE(bh_off)
{
	local_bh_disable();
}

void
neigh_unlock(neighbour *) RELEASE(bh_off)
{
	local_bh_enable();
}

void
neigh_free_rcu(rcu_head *head)
{
	kfree(container_of(head, neighbour, rcu));
}

// Takes the timer's reference and starts it; a timer already pending keeps the reference
// it holds, so the extra one is given back.
void
neigh_arm_timer(neighbour *n, unsigned long when)
{
	neigh_get(n);
	if (mod_timer(&n->timer, when)) {
		printk("NEIGH: BUG, double timer add, state is %x\n", n->state);
		dump_stack();
		atomic_sub_return(1, &n->refs);
	}
}

int
max_probes(const neighbour *n)
{
	const neigh_parms *p = n->parms;
	if (n->state & NUD_PROBE)
		return p->ucast_solicit + p->app_solicit;
	return p->ucast_solicit + p->app_solicit + p->mcast_solicit;
}

void
drop_pending(neighbour *n) REQUIRES(bh_off)
{
	skb_queue_purge(&n->pending_queue);
	n->queued_bytes = 0;
}

// Resolution failed: every waiting packet goes to error_report. Entered and left locked.
void
neigh_fail_pending(neighbour *n) REQUIRES(bh_off)
{
	n->table->stats.res_failed++;
	n->updated = jiffies;
	while (n->state == NUD_FAILED) {
		sk_buff *skb = __skb_dequeue(&n->pending_queue);
		if (!skb)
			break;
		n->queued_bytes -= skb->mem_size;
		neigh_unlock(n);
		if (n->ops->error_report)
			n->ops->error_report(n, skb);
		else
			kfree_skb(skb);
		neigh_lock(n);
	}
	drop_pending(n);
}

// Sends one probe with a copy of the newest waiting packet; entered locked, leaves unlocked.
void
neigh_send_probe(neighbour *n) RELEASE(bh_off)
{
	sk_buff *newest = skb_peek_tail(&n->pending_queue);
	sk_buff *copy = newest ? skb_copy(newest, GFP_ATOMIC) : nullptr;
	neigh_unlock(n);
	if (n->ops->solicit)
		n->ops->solicit(n, copy);
	atomic_inc(&n->probes);
	if (copy)
		kfree_skb(copy);
}

void
neigh_set_output(neighbour *n, bool connected)
{
	n->output = connected ? n->ops->connected_output : n->ops->output;
}

// One step of the timer on the locked entry: whether to announce, and the next expiry.
bool
neigh_timer_step(neighbour *n, unsigned long now, unsigned long *next)
{
	const neigh_parms *p = n->parms;
	bool announce = false;
	if (n->state & NUD_REACHABLE) {
		if (time_before_eq(now, n->confirmed + p->reachable_time)) {
			*next = n->confirmed + p->reachable_time;
		} else if (time_before_eq(now, n->used + p->delay_first_probe_time)) {
			n->state = NUD_DELAY;
			n->updated = now;
			neigh_set_output(n, false);
			*next = now + p->delay_first_probe_time;
		} else {
			n->state = NUD_STALE;
			n->updated = now;
			neigh_set_output(n, false);
			announce = true;
		}
	} else if (n->state & NUD_DELAY) {
		if (time_before_eq(now, n->confirmed + p->delay_first_probe_time)) {
			n->state = NUD_REACHABLE;
			n->updated = now;
			neigh_set_output(n, true);
			announce = true;
			*next = n->confirmed + p->reachable_time;
		} else {
			n->state = NUD_PROBE;
			n->updated = now;
			atomic_set(&n->probes, 0);
			*next = now + p->retrans_time;
		}
	} else {
		*next = now + p->retrans_time;	// incomplete or probe
	}
	return announce;
}

void
neigh_entry_timer(unsigned long data)
{
	auto *n = reinterpret_cast<neighbour *>(data);
	neigh_lock(n);
	if (!(n->state & NUD_IN_TIMER)) {
		neigh_unlock(n);
		neigh_put(n);
		return;
	}
	const unsigned long now = jiffies;
	unsigned long next = now;
	bool announce = neigh_timer_step(n, now, &next);
	if ((n->state & (NUD_INCOMPLETE | NUD_PROBE)) &&
	    atomic_read(&n->probes) >= max_probes(n)) {
		n->state = NUD_FAILED;
		announce = true;
		neigh_fail_pending(n);
	}
	if (n->state & NUD_IN_TIMER) {
		if (time_before(next, jiffies + min_timer_delay))
			next = jiffies + min_timer_delay;
		if (!mod_timer(&n->timer, next))
			neigh_get(n);
		if (n->state & (NUD_INCOMPLETE | NUD_PROBE))
			neigh_send_probe(n);
		else
			neigh_unlock(n);
	} else {
		neigh_unlock(n);
	}
	if (announce)
		neigh_announce_update(n);
	neigh_put(n);
}

// The send path for an entry with nothing known: false when no probe may be sent (the
// entry fails), true when resolution started and the first probe is due now.
bool
neigh_start_resolution(neighbour *n, unsigned long now)
{
	const neigh_parms *p = n->parms;
	if (p->mcast_solicit + p->app_solicit == 0) {
		n->state = NUD_FAILED;
		n->updated = now;
		return false;
	}
	atomic_set(&n->probes, p->ucast_solicit);
	n->state = NUD_INCOMPLETE;
	n->updated = now;
	const unsigned long delay = static_cast<unsigned long>(p->retrans_time) > min_timer_delay ?
					    static_cast<unsigned long>(p->retrans_time) :
					    min_timer_delay;
	neigh_arm_timer(n, now + delay);
	return true;
}

void
neigh_queue_packet(neighbour *n, sk_buff *skb) REQUIRES(bh_off)
{
	const unsigned limit = static_cast<unsigned>(n->parms->unres_qlen_bytes);
	while (n->queued_bytes + skb->mem_size > limit) {
		sk_buff *old = __skb_dequeue(&n->pending_queue);
		if (!old)
			break;
		n->queued_bytes -= old->mem_size;
		kfree_skb(old);
		n->table->stats.unresolved_discards++;
	}
	skb_dst_force(skb);
	skb_queue_tail(&n->pending_queue, skb);
	n->queued_bytes += skb->mem_size;
}

[[gnu::always_inline]] inline void
neigh_note_use(neighbour *n)
{
	const unsigned long now = jiffies;
	if (n->used != now)
		n->used = now;
}

// The network header becomes the data start again.
void
move_to_network_header(sk_buff *skb)
{
	u8 *network = skb->head + skb->l3_off;
	if (skb->data > network)
		skb_push(skb, static_cast<unsigned>(skb->data - network));
	else if (skb->data < network)
		skb_pull(skb, static_cast<unsigned>(network - skb->data));
}

// Builds the link header towards link_addr, read under its sequence counter.
int
neigh_build_header(neighbour *n, sk_buff *skb)
{
	net_device *dev = n->dev;
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	int err;
	unsigned seq;
	do {
		move_to_network_header(skb);
		seq = seqcount_read_begin(&n->link_addr_seq);
		err = dev->header_ops->create(skb, dev, be16_to_cpu(skb->protocol),
					      n->link_addr, nullptr, skb->len);
	} while (seqcount_read_retry(&n->link_addr_seq, seq));
	return err;
}

int
neigh_hand_to_device(sk_buff *skb, int header_err)
{
	if (header_err < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return dev_queue_xmit(skb);
}

void
neigh_fill_header_cache(neighbour *n, const dst *entry)
{
	net_device *dev = n->dev;
	neigh_lock(n);
	if (!n->hdr_cache.len) {
		n->hdr_protocol = entry->ops->protocol;
		(void)dev->header_ops->cache(n, &n->hdr_cache, n->hdr_protocol);
	}
	neigh_unlock(n);
}

// Whether the cached header is, byte for byte, the one create would build for skb: made
// for skb's protocol, its destination rewritten under the cache's count whenever link_addr
// changes, and its source the device's address, which a device's address change keeps by
// flushing the device's entries (a flushed entry is dead, and nobody refreshes its cache).
// Its whole rounded block must fit in front of the network header.
[[gnu::always_inline]] inline bool
neigh_cached_header_fits(const neighbour *n, const sk_buff *skb)
{
	const unsigned len = n->hdr_cache.len;
	return len && skb->protocol == n->hdr_protocol && !n->dead &&
	       skb->l3_off >= ((len + 15u) & ~15u);
}

[[gnu::always_inline]] inline int
neigh_send_cached_header(neighbour *n, sk_buff *skb)
{
	move_to_network_header(skb);
	return neigh_hh_output(&n->hdr_cache, skb);
}

// Sends what waited for resolution, oldest first; entered and left locked.
void
neigh_send_waiting(neighbour *n) REQUIRES(bh_off)
{
	while (n->state & NUD_VALID) {
		sk_buff *skb = __skb_dequeue(&n->pending_queue);
		if (!skb)
			break;
		n->queued_bytes -= skb->mem_size;
		neigh_unlock(n);
		rcu_read_lock();
		const dst *entry = skb_dst(skb);
		neighbour *via = entry && entry->ops->neigh_lookup ?
					 entry->ops->neigh_lookup(entry, skb, nullptr) : nullptr;
		if (via) {
			(void)via->output(via, skb);
			neigh_put(via);
		} else {
			(void)n->output(n, skb);
		}
		rcu_read_unlock();
		neigh_lock(n);
	}
	drop_pending(n);
}

void
neigh_refresh_link_addr(neighbour *n, const u8 *addr)
{
	net_device *dev = n->dev;
	seqcount_write_begin(&n->link_addr_seq);
	memcpy(n->link_addr, addr, dev->addr_len);
	seqcount_write_end(&n->link_addr_seq);
	if (dev->header_ops && dev->header_ops->cache_update && n->hdr_cache.len) {
		seqcount_write_guard guard(&n->hdr_cache.seq);
		dev->header_ops->cache_update(&n->hdr_cache, dev, n->link_addr);
	}
}

// An update to a state that is not valid (failed, none, incomplete). Entered locked.
bool
neigh_update_to_invalid(neighbour *n, u8 old, u8 new_state) REQUIRES(bh_off)
{
	neigh_disarm_timer(n);
	if (old & NUD_CONNECTED)
		neigh_set_output(n, false);
	n->state = new_state;
	bool announce = old & NUD_VALID;
	if ((old & (NUD_INCOMPLETE | NUD_PROBE)) && new_state == NUD_FAILED) {
		neigh_fail_pending(n);
		announce = true;
	}
	return announce;
}

} // namespace

int
neigh_disarm_timer(neighbour *n)
{
	if ((n->state & NUD_IN_TIMER) && del_timer(&n->timer)) {
		neigh_put(n);
		return 1;
	}
	return 0;
}

void
neigh_destroy(neighbour *n)
{
	n->table->stats.destroys++;
	if (!n->dead) {
		printk(KERN_WARNING "neighbour: Destroying alive neighbour %p\n", n);
		dump_stack();
		return;
	}
	if (del_timer(&n->timer))
		printk(KERN_WARNING "neighbour: Impossible event\n");
	// Nothing reaches the entry any more: its count goes with it.
	skb_queue_purge(&n->pending_queue);
	net_device *dev = n->dev;
	if (dev->netdev_ops && dev->netdev_ops->neigh_destroy)
		dev->netdev_ops->neigh_destroy(n);
	dev_ref_put(dev);
	neigh_parms_put(n->parms);
	atomic_sub_return(1, &n->table->entries);
	call_rcu(&n->rcu, neigh_free_rcu);
}

int
neigh_rand_reach_time(int base)
{
	if (base <= 0)
		return 0;
	return static_cast<int>(get_random_int() % static_cast<u32>(base)) + base / 2;
}

void
neigh_announce_update(neighbour *n)
{
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
	neigh_netlink_notify(n, RTM_NEWNEIGH, 0);
}

void
neigh_purge_pending(neighbour *n) REQUIRES(bh_off)
{
	drop_pending(n);
}

int
__neigh_event_send(neighbour *n, sk_buff *skb)
{
	neigh_lock(n);
	if (n->state & NUD_SENDABLE) {
		neigh_unlock(n);
		return 0;
	}
	if (n->dead) {
		const bool stale = n->state & NUD_STALE;
		neigh_unlock(n);
		if (stale)
			return 0;
		if (skb)
			kfree_skb(skb);
		return 1;
	}
	const unsigned long now = jiffies;
	bool probe_now = false;
	if (!(n->state & (NUD_STALE | NUD_INCOMPLETE))) {
		if (!neigh_start_resolution(n, now)) {
			neigh_unlock(n);
			if (skb)
				kfree_skb(skb);
			return 1;
		}
		probe_now = true;
	} else if (n->state & NUD_STALE) {
		n->state = NUD_DELAY;
		n->updated = now;
		neigh_arm_timer(n, now + n->parms->delay_first_probe_time);
	}
	int answer = 0;
	if (n->state == NUD_INCOMPLETE) {
		if (skb)
			neigh_queue_packet(n, skb);
		answer = 1;
	}
	if (probe_now)
		neigh_send_probe(n);
	else
		neigh_unlock(n);
	return answer;
}

int
neigh_event_check(neighbour *n, sk_buff *skb)
{
	neigh_note_use(n);
	if (!(n->state & NUD_SENDABLE))
		return __neigh_event_send(n, skb);
	return 0;
}

int
neigh_update(neighbour *n, const u8 *link_addr, u8 new_state, u32 flags)
{
	net_device *dev = n->dev;
	neigh_lock(n);
	const u8 old = n->state;
	if ((!(flags & NEIGH_UPDATE_F_ADMIN) && (old & (NUD_NOARP | NUD_PERMANENT))) || n->dead) {
		neigh_unlock(n);
		return -EPERM;
	}
	bool announce = false;
	if (!(new_state & NUD_VALID)) {
		announce = neigh_update_to_invalid(n, old, new_state);
		neigh_unlock(n);
		if (announce)
			neigh_announce_update(n);
		return 0;
	}
	const u8 *addr = link_addr;
	if (!dev->addr_len) {
		addr = n->link_addr;
	} else if (addr) {
		if ((old & NUD_VALID) && !memcmp(addr, n->link_addr, dev->addr_len))
			addr = n->link_addr;
	} else if (old & NUD_VALID) {
		addr = n->link_addr;
	} else {
		neigh_unlock(n);
		return -EINVAL;
	}
	const unsigned long now = jiffies;
	if (new_state & NUD_CONNECTED)
		n->confirmed = now;
	n->updated = now;
	bool update_router = flags & NEIGH_UPDATE_F_OVERRIDE_ISROUTER;
	if (old & NUD_VALID) {
		if (addr != n->link_addr && !(flags & NEIGH_UPDATE_F_OVERRIDE)) {
			update_router = false;
			if (!((flags & NEIGH_UPDATE_F_WEAK_OVERRIDE) && (old & NUD_CONNECTED)))
				goto out;
			addr = n->link_addr;
			new_state = NUD_STALE;
		} else if (addr == n->link_addr && new_state == NUD_STALE &&
			   ((flags & NEIGH_UPDATE_F_WEAK_OVERRIDE) || (old & NUD_CONNECTED))) {
			new_state = old;
		}
	}
	if (new_state != old) {
		neigh_disarm_timer(n);
		if (new_state & NUD_IN_TIMER)
			neigh_arm_timer(n, now + ((new_state & NUD_REACHABLE) ?
							  n->parms->reachable_time : 0));
		n->state = new_state;
		announce = true;
	}
	if (addr != n->link_addr) {
		neigh_refresh_link_addr(n, addr);
		if (!(new_state & NUD_CONNECTED))
			n->confirmed = now - 2ul * n->parms->base_reachable_time;
		announce = true;
	}
	if (new_state == old)
		goto out;
	neigh_set_output(n, new_state & NUD_CONNECTED);
	if (!(old & NUD_VALID))
		neigh_send_waiting(n);
out:
	if (update_router) {
		if (flags & NEIGH_UPDATE_F_ISROUTER)
			n->flags |= NTF_ROUTER;
		else
			n->flags &= static_cast<u8>(~NTF_ROUTER);
	}
	neigh_unlock(n);
	if (announce)
		neigh_announce_update(n);
	return 0;
}

void
__neigh_set_probe_once(neighbour *n)
{
	if (n->dead)
		return;
	n->updated = jiffies;
	if (!(n->state & NUD_FAILED))
		return;
	n->state = NUD_INCOMPLETE;
	atomic_set(&n->probes, max_probes(n));
	neigh_arm_timer(n, jiffies + n->parms->retrans_time);
}

neighbour *
neigh_event_ns(neigh_table *table, const u8 *link_addr, const void *key, net_device *dev)
{
	neighbour *n = neigh_lookup(table, key, dev);
	if (!n && (link_addr || !dev->addr_len)) {
		n = neigh_create(table, key, dev);
		if (IS_ERR(n))
			return nullptr;
	}
	if (n)
		(void)neigh_update(n, link_addr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
	return n;
}

// ---- Output ----

namespace {

// Every step of the resolving output: the route test, the state's event, the header cache's
// fill, then the cached header when it serves, else the header built by create.
[[gnu::noinline]] int
neigh_resolve_output_steps(neighbour *n, sk_buff *skb)
{
	const dst *entry = skb_dst(skb);
	if (!entry) {
		kfree_skb(skb);
		return -EINVAL;
	}
	if (neigh_event_check(n, skb))
		return 0;
	net_device *dev = n->dev;
	if (!n->hdr_cache.len && dev->header_ops && dev->header_ops->cache)
		neigh_fill_header_cache(n, entry);
	if (neigh_cached_header_fits(n, skb))
		return neigh_send_cached_header(n, skb);
	return neigh_hand_to_device(skb, neigh_build_header(n, skb));
}

} // namespace

// An entry in delay or probe (a receiver's peer until it confirms, or a connected one on
// the always-resolving operations) sends every packet through here. When the packet has a
// route, the state runs no event and the cached header is the one create would build, the
// steps come down to noting the use and copying that header; all else takes every step.
int
neigh_resolve_output(neighbour *n, sk_buff *skb)
{
	if (!skb_dst(skb) || !(n->state & NUD_SENDABLE) || !neigh_cached_header_fits(n, skb))
		[[unlikely]]
		return neigh_resolve_output_steps(n, skb);
	neigh_note_use(n);
	return neigh_send_cached_header(n, skb);
}

int
neigh_connected_output(neighbour *n, sk_buff *skb)
{
	return neigh_hand_to_device(skb, neigh_build_header(n, skb));
}

int
neigh_compat_output(neighbour *n, sk_buff *skb)
{
	net_device *dev = n->dev;
	move_to_network_header(skb);
	if (dev->header_ops && dev->header_ops->create &&
	    dev->header_ops->create(skb, dev, be16_to_cpu(skb->protocol), nullptr, nullptr,
				    skb->len) < 0 &&
	    dev->header_ops->rebuild && dev->header_ops->rebuild(skb))
		return 0;
	return dev_queue_xmit(skb);
}

int
neigh_hh_output_blocks(const header_cache *hh, sk_buff *skb)
{
	unsigned len;
	unsigned seq;
	do {
		seq = seqcount_read_begin(&hh->seq);
		len = hh->len;
		const unsigned block = (len + 15u) & ~15u;
		memcpy(skb->data - block, hh->data, block);
	} while (seqcount_read_retry(&hh->seq, seq));
	skb_push(skb, len);
	return dev_queue_xmit(skb);
}

int
neigh_direct_output(neighbour *, sk_buff *skb)
{
	return dev_queue_xmit(skb);
}

int
neigh_discard_output(neighbour *, sk_buff *skb)
{
	kfree_skb(skb);
	return -ENETDOWN;
}

// The timer function every new entry is bound to (neighbour_table.cpp).
void
neigh_bind_timer(neighbour *n)
{
	setup_timer(&n->timer, neigh_entry_timer, reinterpret_cast<unsigned long>(n));
}

} // namespace kernel
