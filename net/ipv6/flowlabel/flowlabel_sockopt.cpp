// IPV6_FLOWLABEL_MGR: getting a label (new, or shared with its holders as its share rule
// allows), putting one back, renewing its lifetime, and reading what the socket sends with.
// Runs under the socket lock.
#include <lib/err.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include "ipv6_flowlabel.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/ipv6/netns_ipv6.h>
#include <kernel/net/core/sock.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>

#include "flowlabel_internal.h"

namespace kernel {

namespace {

// Serves the socket option that manages flow labels: flow_label_sockopt_set copies the fixed
// request and branches to put, renew or get, and flow_label_sockopt_get reports back. A get first
// builds a complete record, then either enters it in the table or joins the record already there,
// which takes over the longer lifetimes. Each link on a socket's list stands for one user counted
// on its record; put_label unlinks it and gives that user back. The list lock and the table lock
// are taken one after the other, never nested.
void
link_to_sock(sock *sk, flow_label_sock_link *link, flow_label_entry *fl)
{
	link->fl = fl;
	spin_bh_guard guard(&fl_sock_list_lock);
	link->next = *fl_sock_list(sk);
	rcu_assign_pointer(*fl_sock_list(sk), link);
}

// Compares the thread group leader's pid, so that any thread of the owning process passes.
// Comparing pointers is enough because the record holds a reference: the owner's pid object cannot
// be freed and its address reused.
bool
same_process(const flow_label_entry *fl)
{
	pid *mine = get_task_pid(get_current()->leader, PIDTYPE_PID);
	const bool same = mine == fl->owner_pid;
	put_pid(mine);
	return same;
}

// Whether a new request (its record fl) may share the existing record there.
int
share_check(const flow_label_entry *there, const flow_label_entry *fl, u16 flags)
{
	if (flags & IPV6_FL_F_EXCL)
		return -EEXIST;
	// Both sides must name the same kind of sharing: a request for user sharing is refused on a
	// label shared with anyone, even when the same user made it.
	if (there->share == IPV6_FL_S_EXCL || there->share != fl->share)
		return -EPERM;
	if (there->share == IPV6_FL_S_PROCESS && !same_process(there))
		return -EPERM;
	if (there->share == IPV6_FL_S_USER && there->owner_uid != current_cred()->euid)
		return -EPERM;
	return 0;
}

// The socket takes the existing record (one user already taken on it) in place of fl.
int
join_existing(sock *sk, flow_label_entry *there, flow_label_entry *fl,
	      flow_label_sock_link *link, u16 flags)
{
	int err = share_check(there, fl, flags);
	if (!err && !link)
		err = -ENOMEM;
	if (err) {
		flow_label_put(there);
		return err;
	}
	{
		// Lifetimes only grow: joining a label of 10 seconds' linger with a request for 30 makes
		// it 30, and a request for 8 leaves it at 10. The lock keeps the collector from judging
		// the record between the two updates.
		spin_bh_guard guard(&fl_table_lock);
		if (there->linger < fl->linger)
			there->linger = fl->linger;
		if (time_after(fl->expires, there->expires))
			there->expires = fl->expires;
	}
	// The user already taken on the existing record now belongs to this link. The new record never
	// entered the table, so it can be freed at once.
	link_to_sock(sk, link, there);
	ip6_flowlabel_free(fl);
	return 0;
}

// Walks the list without its lock or RCU, relying on the socket lock to keep links from being
// removed meanwhile.
flow_label_sock_link *
own_link(sock *sk, u32 label)
{
	for (flow_label_sock_link *l = *fl_sock_list(sk); l; l = l->next)
		if (l->fl->label == label)
			return l;
	return nullptr;
}

int
put_label(sock *sk, const in6_flowlabel_req *req)
{
	ipv6_sock_state *np = inet6_sk(sk);
	if (req->flr_flags & IPV6_FL_F_REFLECT) {
		if (sk->protocol != IPPROTO_TCP)
			return -ENOPROTOOPT;
		if (!np->repflow)
			return -ESRCH;
		np->flow_label = 0;
		np->repflow = 0;
		return 0;
	}
	flow_label_sock_link *l;
	{
		spin_bh_guard guard(&fl_sock_list_lock);
		flow_label_sock_link **at = fl_sock_list(sk);
		while (*at && (*at)->fl->label != req->flr_label)
			at = &(*at)->next;
		l = *at;
		if (!l)
			return -ESRCH;
		// When the socket sends with this very label, its label bits are cleared too, or later
		// sends would name a label it no longer holds. The bits outside the mask stay.
		if ((np->flow_label & IPV6_FLOWLABEL_MASK) == req->flr_label)
			np->flow_label &= ~IPV6_FLOWLABEL_MASK;
		*at = l->next;
	}
	// The link is off the list but still readable here; its memory goes only after a grace period,
	// as a sender may be standing on it.
	flow_label_put(l->fl);
	call_rcu(&l->rcu, fl_link_free_rcu);
	return 0;
}

int
renew_label(sock *sk, const in6_flowlabel_req *req)
{
	if (flow_label_sock_link *l = own_link(sk, req->flr_label))
		return flow_label_extend(l->fl, req->flr_linger, req->flr_expires);
	// A label the socket does not hold can be renewed only by a network administrator who names no
	// sharing. The lookup takes a user for the time of the change, so it must be put back.
	if (req->flr_share == IPV6_FL_S_NONE && capable(CAP_NET_ADMIN)) {
		if (flow_label_entry *fl = flow_label_find(req->flr_label)) {
			const int err = flow_label_extend(fl, req->flr_linger, req->flr_expires);
			flow_label_put(fl);
			return err;
		}
	}
	return -ESRCH;
}

int
get_reflect(sock *sk)
{
	if (init_net.ipv6.sysctl_flowlabel_consistency) {
		if (net_ratelimit())
			printk(KERN_INFO "Can not set IPV6_FL_F_REFLECT if flowlabel_consistency "
					 "sysctl is enable\n");
		return -EPERM;
	}
	if (sk->protocol != IPPROTO_TCP)
		return -ENOPROTOOPT;
	inet6_sk(sk)->repflow = 1;
	return 0;
}

int
get_label(sock *sk, in6_flowlabel_req *req, user_ptr<const void> optval, unsigned optlen)
{
	if (req->flr_flags & IPV6_FL_F_REFLECT)
		return get_reflect(sk);
	if (req->flr_label & ~IPV6_FLOWLABEL_MASK)
		return -EINVAL;
	flow_label_entry *fl = flow_label_create(sk, req, optval, optlen);
	if (IS_ERR(fl))
		return int(PTR_ERR(fl));
	// A null here is not reported yet: a label that does not exist and may not be created answers
	// -ENOENT, whatever became of this allocation.
	auto *link = static_cast<flow_label_sock_link *>(kzalloc(sizeof(flow_label_sock_link), GFP_KERNEL));
	int err;
	if (req->flr_label) {
		flow_label_entry *there = nullptr;
		if (flow_label_sock_link *l = own_link(sk, req->flr_label)) {
			if (req->flr_flags & IPV6_FL_F_EXCL) {
				err = -EEXIST;
				goto fail;
			}
			there = l->fl;
			// A plain increment will do, as the socket's own link already keeps the count above 0.
			// The socket then has two links to the label and must put it twice.
			atomic_inc(&there->users);
		} else {
			there = flow_label_find(req->flr_label);
		}
		if (there)
			return join_existing(sk, there, fl, link, req->flr_flags);
	}
	err = -ENOENT;
	if (!(req->flr_flags & IPV6_FL_F_CREATE))
		goto fail;
	err = -ENOMEM;
	if (!link)
		goto fail;
	if ((err = flow_label_quota_check(sk)))
		goto fail;
	// The label may have been entered by another socket since the lookup above; the insert sees
	// that under the table lock, and the request then joins that record.
	if (flow_label_entry *there = flow_label_insert(fl, req->flr_label))
		return join_existing(sk, there, fl, link, req->flr_flags);
	if (!req->flr_label) {
		// The caller learns the label chosen; a fault here changes nothing.
		const user_ptr<void> where{optval.unsafe_address() +
					   __builtin_offsetof(in6_flowlabel_req, flr_label)};
		(void)copy_to_user(where, &fl->label, sizeof(fl->label));
	}
	link_to_sock(sk, link, fl);
	return 0;
fail:
	ip6_flowlabel_free(fl);
	kfree(link);
	return err;
}

} // namespace

int
flow_label_sockopt_set(sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(in6_flowlabel_req))
		return -EINVAL;
	in6_flowlabel_req req;
	if (copy_from_user(&req, optval, sizeof(req)))
		return -EFAULT;
	switch (req.flr_action) {
	case IPV6_FL_A_PUT:
		return put_label(sk, &req);
	case IPV6_FL_A_RENEW:
		return renew_label(sk, &req);
	case IPV6_FL_A_GET:
		return get_label(sk, &req, optval, optlen);
	default:
		return -EINVAL;
	}
}

int
flow_label_sockopt_get(sock *sk, in6_flowlabel_req *req)
{
	ipv6_sock_state *np = inet6_sk(sk);
	const u16 flags = req->flr_flags;
	*req = {};
	if (flags & IPV6_FL_F_REMOTE) {
		req->flr_label = np->rcv_flowinfo & IPV6_FLOWLABEL_MASK;
		return 0;
	}
	if (np->repflow) {
		req->flr_label = np->flow_label;
		return 0;
	}
	rcu_read_lock();
	int err = -ENOENT;
	for (flow_label_sock_link *l = rcu_dereference(*fl_sock_list(sk)); l;
	     l = rcu_dereference(l->next)) {
		const flow_label_entry *fl = l->fl;
		// A socket that sends without a label ends with -ENOENT, since no record is entered under
		// label 0.
		if (fl->label != (np->flow_label & IPV6_FLOWLABEL_MASK))
			continue;
		spin_bh_guard guard(&fl_table_lock);
		req->flr_label = fl->label;
		__builtin_memcpy(req->flr_dst, &fl->dst, 16);
		req->flr_share = fl->share;
		req->flr_expires = u16((long(fl->expires) - long(jiffies)) / long(HZ));
		req->flr_linger = u16(fl->linger / HZ);
		err = 0;
		break;
	}
	rcu_read_unlock();
	return err;
}

} // namespace kernel
