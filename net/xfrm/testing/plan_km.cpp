// The key manager of the test image's fixed address plan. It stands in for a negotiating
// daemon: an acquisition for a destination of the plan is answered at once with a valid
// null-ESP transport state, installed like any state a key manager adds.
#include <kernel/errno.h>
#include <kernel/net/sock.h>
#include <kernel/work_queue.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/in.h>

#include "test_transforms.h"

namespace kernel::xfrm_testing {

km_record km_seen;

namespace {

constexpr u32 plan4 = 0xc0000200;	// 192.0.2.0/24
constexpr u8 plan6[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0};	// 2001:db8::/64
constexpr u32 spi_base = 0x1000;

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
};
constexpr unsigned pending_max = 8;
pending queue[pending_max];
unsigned queued;
spinlock queue_lock;
work_struct answer_work;

void
install(const pending &p)
{
	xfrm_state *x = xfrm_state_alloc(p.net);
	if (!x)
		return;
	x->family = p.family;
	x->daddr = p.daddr;
	x->saddr = p.saddr;
	x->proto = IPPROTO_ESP;
	x->mode = p.mode;
	x->reqid = p.reqid;
	x->spi = cpu_to_be32(spi_base + last_byte(&p.daddr, p.family));
	x->sel = p.sel;
	x->replay_window = 32;
	x->lft.soft_byte_limit = x->lft.hard_byte_limit = ~0ull;
	x->lft.soft_packet_limit = x->lft.hard_packet_limit = ~0ull;
	if (xfrm_init_state(x) || xfrm_state_add(x)) {
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return;
	}
	km_seen.installed++;
}

void
answer(work_struct *)
{
	for (;;) {
		pending p;
		{
			spin_bh_guard guard(&queue_lock);
			if (!queued)
				return;
			p = queue[--queued];
		}
		install(p);
	}
}

int
acquire(xfrm_state *larval, const xfrm_policy_template *t, xfrm_policy *)
{
	km_seen.acquires++;
	if (!plan_serves(&larval->daddr, larval->family) || t->proto != IPPROTO_ESP)
		return -EINVAL;
	spin_bh_guard guard(&queue_lock);
	if (queued == pending_max)
		return -ENOBUFS;
	queue[queued++] = {larval->net, larval->daddr, larval->saddr, larval->sel,
			   larval->family, t->mode, t->reqid};
	if (!answer_work.func)
		INIT_WORK(&answer_work, answer);
	schedule_work(&answer_work);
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

void
plan_km_flush()
{
	if (answer_work.func)
		flush_work(&answer_work);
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
