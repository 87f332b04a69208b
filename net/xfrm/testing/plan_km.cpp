// The key manager of the test image's fixed address plan. It stands in for a negotiating
// daemon: an acquisition for a destination of the plan is answered, after the second a
// negotiation with a peer takes, with a valid null-ESP transport state, installed like any
// state a key manager adds. The answer names its acquisition by sequence number, so that
// the add replaces exactly that larval state; an acquisition gone meanwhile, or one that a
// state installed since already serves, is not answered.
#include <kernel/errno.h>
#include <kernel/net/core/sock.h>
#include <kernel/time/jiffies.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>

#include "test_transforms.h"

namespace kernel::xfrm_testing {

km_record km_seen;

namespace {

constexpr u32 plan4 = 0xc0000200;	// 192.0.2.0/24
constexpr u8 plan6[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0};	// 2001:db8::/64
constexpr u32 spi_base = 0x1000;
// What an exchange with the peer would take; packets held meanwhile show on the wire.
constexpr unsigned long answer_delay = HZ;

u8
last_byte(const xfrm_ip_address *a, u16 family)
{
	return family == 2 ? a->bytes[3] : a->bytes[15];
}

int
notify(xfrm_state *, const km_event *c)
{
	km_seen.notifies++;
	km_seen.last_event = c->event;
	return 0;
}

int
notify_policy(xfrm_policy *, int, const km_event *c)
{
	km_seen.policy_notifies++;
	km_seen.last_event = c->event;
	return 0;
}

// Acquisitions arrive under the state lock, as a daemon's requests would be queued: the
// answer is added from a work item.
struct pending {
	xfrm_net *net;
	xfrm_ip_address daddr, saddr;
	xfrm_traffic_selector sel;
	u16 family;
	u8 mode;
	u32 reqid;
	u32 seq;		// the acquisition's
	unsigned long due;	// jiffies
};
constexpr unsigned pending_max = 8;
pending queue[pending_max];
unsigned queued;
bool answer_all;	// plan_km_flush: every pending acquisition is due now
spinlock queue_lock;
delayed_work answer_work;

void
install(const pending &p)
{
	xfrm_state *larval = xfrm_find_acq_byseq(p.net, 0, p.seq);
	if (!larval) {
		km_seen.dropped++;
		return;
	}
	if (xfrm_state *have = xfrm_stateonly_find(p.net, 0, &p.daddr, &p.saddr, p.family, p.mode,
						   IPPROTO_ESP, p.reqid)) {
		(void)xfrm_state_delete(larval);
		xfrm_state_put(larval);
		xfrm_state_put(have);
		km_seen.dropped++;
		return;
	}
	xfrm_state_put(larval);
	const null_sa sa = {p.family, spi_base + last_byte(&p.daddr, p.family), p.daddr, p.saddr,
			    p.mode, p.reqid, 0, p.sel, p.seq};
	if (null_sa_add(p.net, sa))
		km_seen.installed++;
}

// Takes a due acquisition off the queue into *p; re-arms the work for the next one when
// none is due.
bool
take_due(pending *p)
{
	spin_bh_guard guard(&queue_lock);
	for (unsigned i = 0; i < queued; i++) {
		if (!answer_all && time_before(jiffies, queue[i].due))
			continue;
		*p = queue[i];
		queue[i] = queue[--queued];
		return true;
	}
	answer_all = false;
	unsigned long next = 0;
	for (unsigned i = 0; i < queued; i++)
		if (!next || time_before(queue[i].due, next))
			next = queue[i].due;
	if (queued)
		schedule_delayed_work(&answer_work, next - jiffies);
	return false;
}

void
answer(work_struct *)
{
	pending p;
	while (take_due(&p))
		install(p);
}

int
acquire(xfrm_state *larval, const xfrm_policy_template *t, xfrm_policy *pol)
{
	km_seen.acquires++;
	if (!plan_serves(&larval->daddr, larval->family) || t->proto != IPPROTO_ESP)
		return -EINVAL;
	spin_bh_guard guard(&queue_lock);
	if (queued == pending_max)
		return -ENOBUFS;
	// The state covers the policy's traffic, as a negotiated one would: the larval
	// state's selector names the one flow that asked (its ports, its interface), and the
	// next flow of the policy would ask again.
	larval->km_seq = xfrm_get_acqseq();
	km_seen.last_seq = larval->km_seq;
	queue[queued++] = {larval->net,	   larval->daddr, larval->saddr,      pol->selector,
			   larval->family, t->mode,	  t->reqid,	      larval->km_seq,
			   jiffies + answer_delay};
	if (!answer_work.work.func)
		INIT_DELAYED_WORK(&answer_work, answer);
	// Pending already: it runs for an earlier acquisition and re-arms for this one.
	schedule_delayed_work(&answer_work, answer_delay);
	return 0;
}

// "dir action": two bytes, each 0 or 1.
xfrm_policy *
compile_policy(sock *sk, int, u8 *data, int len, int *dir)
{
	if (len != 2 || data[0] > 1 || data[1] > 1) {
		*dir = -EINVAL;
		return nullptr;
	}
	xfrm_policy *pol = xfrm_policy_alloc(nullptr);
	if (!pol) {
		*dir = -ENOMEM;
		return nullptr;
	}
	pol->family = sk->common.family;
	pol->selector.family = sk->common.family;
	pol->action = data[1];
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = ~0ull;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = ~0ull;
	*dir = data[0];
	return pol;
}

bool
is_alive(const km_event *)
{
	return true;
}

} // namespace

xfrm_state *
null_sa_add(xfrm_net *net, const null_sa &sa)
{
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	x->family = sa.family;
	x->daddr = sa.daddr;
	x->saddr = sa.saddr;
	x->proto = IPPROTO_ESP;
	x->mode = sa.mode;
	x->reqid = sa.reqid;
	x->spi = cpu_to_be32(sa.spi);
	x->encap_type = sa.encap_type;
	x->km_seq = sa.km_seq;
	x->sel = sa.sel;
	if (!x->sel.family)
		x->sel.family = sa.family;
	x->replay_window = 32;
	x->lft.soft_byte_limit = x->lft.hard_byte_limit = ~0ull;
	x->lft.soft_packet_limit = x->lft.hard_packet_limit = ~0ull;
	if (xfrm_init_state(x) || xfrm_state_add(x)) {
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return nullptr;
	}
	return x;
}

void
plan_km_flush()
{
	if (!answer_work.work.func)
		return;
	{
		spin_bh_guard guard(&queue_lock);
		answer_all = true;
	}
	flush_delayed_work(&answer_work);
}

bool
plan_serves(const xfrm_ip_address *daddr, u16 family)
{
	if (family == 2)
		return (be32_to_cpu(daddr->a4) & 0xffffff00) == plan4;
	return family == 10 && memcmp(daddr->bytes, plan6, sizeof(plan6)) == 0;
}

xfrm_key_manager plan_km = {{nullptr, nullptr}, "test plan", notify,	       acquire,
			    notify_policy,	is_alive,	compile_policy, nullptr};

} // namespace kernel::xfrm_testing
