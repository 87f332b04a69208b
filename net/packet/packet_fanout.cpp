// Fan-out groups: up to 256 sockets of one protocol hook share its frames, chosen by flow
// hash, in turn, by processor, by room, at random or by queue mapping; with the rollover
// flag a member without room passes the frame on. The group's own hook replaces the
// members'; a member's slot is filled while its hook would be attached.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/ipv4/ip.h>
#include <lib/env.h>
#include <lib/list.h>
#include <lib/prandom.h>

#include "packet_internal.h"

namespace kernel {

struct packet_fanout_group {
	unsigned num_members;
	u16 id;
	u8 mode;
	u8 flags;
	atomic_t rr_cur;
	list_link list;
	struct sock *arr[PACKET_FANOUT_MAX];
	int next[PACKET_FANOUT_MAX];
	atomic_t sk_ref;
	packet_handler prot_hook;
};

namespace {

mutex packet_fanout_mutex = MUTEX_INITIALIZER(packet_fanout_mutex);
list_link packet_fanout_groups = {&packet_fanout_groups, &packet_fanout_groups};
constexpr u32 IP_DEFRAG_AF_PACKET = 0x30005;

packet_fanout_group *
fanout_of_link(list_link *l)
{
	return reinterpret_cast<packet_fanout_group *>(reinterpret_cast<u8 *>(l) -
						       __builtin_offsetof(packet_fanout_group, list));
}

unsigned
fanout_scale(u32 v, unsigned n)
{
	return unsigned((u64(v) * n) >> 32);
}

unsigned
packet_fanout_rollover(packet_fanout_group *f, sk_buff *skb, unsigned idx, int skip,
		       unsigned n)
{
	const unsigned start = unsigned(f->next[idx]) < n - 1 ? unsigned(f->next[idx]) : n - 1;
	unsigned i = start;
	do {
		if (int(i) != skip && packet_has_room(f->arr[i], skb)) {
			if (i != start)
				f->next[idx] = int(i);
			return i;
		}
		if (++i == n)
			i = 0;
	} while (i != start);
	return idx;
}

int
packet_fanout_deliver(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *orig_dev)
{
	auto *f = static_cast<packet_fanout_group *>(pt->af_packet_priv);
	const unsigned n = f->num_members;
	if (!n) {
		kfree_skb(skb);
		return 0;
	}
	unsigned idx;
	switch (f->mode) {
	case PACKET_FANOUT_LB:
		idx = unsigned(atomic_add_return(1, &f->rr_cur)) % n;
		break;
	case PACKET_FANOUT_CPU:
		idx = 0;
		break;
	case PACKET_FANOUT_ROLLOVER:
		idx = packet_fanout_rollover(f, skb, 0, -1, n);
		break;
	case PACKET_FANOUT_RND:
		idx = fanout_scale(prandom_u32(), n);
		break;
	case PACKET_FANOUT_QM:
		idx = skb->tx_queue_index % n;
		break;
	default:
		if (f->flags & PACKET_FANOUT_FLAG_DEFRAG) {
			skb = ip_check_defrag(skb, IP_DEFRAG_AF_PACKET);
			if (!skb)
				return 0;
		}
		if (!skb->flow_hash)
			__skb_get_hash(skb);
		idx = fanout_scale(skb->flow_hash, n);
		break;
	}
	if ((f->flags & PACKET_FANOUT_FLAG_ROLLOVER) && !packet_has_room(f->arr[idx], skb))
		idx = packet_fanout_rollover(f, skb, idx, int(idx), n);
	packet_sock *po = pkt_sk(f->arr[idx]);
	return po->prot_hook.func(skb, dev, &po->prot_hook, orig_dev);
}

bool
packet_fanout_id_match(packet_handler *pt, struct sock *sk)
{
	return sk->common.family == AF_PACKET &&
	       pkt_sk(sk)->fanout == static_cast<packet_fanout_group *>(pt->af_packet_priv);
}

packet_fanout_group *
packet_fanout_find(u16 id)
{
	for (list_link *l = packet_fanout_groups.next; l != &packet_fanout_groups; l = l->next) {
		packet_fanout_group *f = fanout_of_link(l);
		if (f->id == id)
			return f;
	}
	return nullptr;
}

packet_fanout_group *
packet_fanout_create(packet_sock *po, u16 id, u8 mode, u8 flags)
{
	auto *f = static_cast<packet_fanout_group *>(kzalloc(sizeof(packet_fanout_group),
							     GFP_KERNEL));
	if (!f)
		return nullptr;
	f->id = id;
	f->mode = mode;
	f->flags = flags;
	atomic_set(&f->rr_cur, 0);
	atomic_set(&f->sk_ref, 0);
	f->prot_hook.type = po->prot_hook.type;
	f->prot_hook.dev = po->prot_hook.dev;
	f->prot_hook.func = packet_fanout_deliver;
	f->prot_hook.id_match = packet_fanout_id_match;
	f->prot_hook.af_packet_priv = f;
	dev_add_pack(&f->prot_hook);
	list_add(&f->list, &packet_fanout_groups);
	return f;
}

} // namespace

int
packet_fanout_join(struct sock *sk, u16 id, u16 type_flags)
{
	packet_sock *po = pkt_sk(sk);
	const u8 mode = u8(type_flags & 0xFF);
	const u8 flags = u8(type_flags >> 8);
	if (mode > PACKET_FANOUT_QM)
		return -EINVAL;
	if (mode == PACKET_FANOUT_ROLLOVER && (flags & PACKET_FANOUT_FLAG_ROLLOVER))
		return -EINVAL;
	if (!po->running)
		return -EINVAL;
	if (po->fanout)
		return -EALREADY;
	mutex_guard guard(&packet_fanout_mutex);
	packet_fanout_group *f = packet_fanout_find(id);
	if (f && f->flags != flags)
		return -EINVAL;
	if (!f) {
		f = packet_fanout_create(po, id, mode, flags);
		if (!f)
			return -ENOMEM;
	}
	if (f->mode != mode || f->prot_hook.type != po->prot_hook.type ||
	    f->prot_hook.dev != po->prot_hook.dev)
		return -EINVAL;
	if (unsigned(atomic_read(&f->sk_ref)) >= PACKET_FANOUT_MAX)
		return -ENOSPC;
	__dev_remove_pack(&po->prot_hook);
	po->fanout = f;
	atomic_inc(&f->sk_ref);
	f->arr[f->num_members] = sk;
	f->num_members++;
	return 0;
}

void
packet_fanout_leave(struct sock *sk)
{
	packet_sock *po = pkt_sk(sk);
	packet_fanout_group *f = po->fanout;
	if (!f)
		return;
	mutex_lock(&packet_fanout_mutex);
	po->fanout = nullptr;
	if (atomic_dec_and_test(&f->sk_ref)) {
		list_del(&f->list);
		mutex_unlock(&packet_fanout_mutex);
		dev_remove_pack(&f->prot_hook);
		kfree(f);
		return;
	}
	mutex_unlock(&packet_fanout_mutex);
}

void
packet_fanout_hook_attach(struct sock *sk)
{
	packet_fanout_group *f = pkt_sk(sk)->fanout;
	f->arr[f->num_members] = sk;
	f->num_members++;
}

void
packet_fanout_hook_detach(struct sock *sk)
{
	packet_fanout_group *f = pkt_sk(sk)->fanout;
	for (unsigned i = 0; i < f->num_members; i++) {
		if (f->arr[i] == sk) {
			f->arr[i] = f->arr[f->num_members - 1];
			f->num_members--;
			return;
		}
	}
}

int
packet_fanout_value(const packet_sock *po)
{
	const packet_fanout_group *f = po->fanout;
	if (!f)
		return 0;
	return int(u32(f->id) | (u32(f->mode) << 16) | (u32(f->flags) << 24));
}

} // namespace kernel
