// The table of flow labels: creating a record (with the extension headers given as control
// messages), entering it under its label, finding and releasing, the quota, and the timer
// that collects records whose users left and whose linger passed.
#include <lib/err.h>
#include <kernel/cred/capability.h>
#include <kernel/container_of.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "ipv6_flowlabel.h"
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <kernel/random.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/socket.h>

#include "flowlabel_internal.h"

namespace kernel {

// Keeps the label records in a global hash table and counts their users. flow_label_create builds
// a record with one user, flow_label_insert publishes it, lookups add users and flow_label_put
// removes them. When the last user leaves, the put arms the timer for the record's expiry; fl_gc
// then unlinks what has expired and rearms itself for the earliest expiry left. Chains change only
// under the table lock, while lookups may walk them under RCU, so unlinked records and socket
// links are freed through call_rcu. The timer must be set up before the first put.
flow_label_entry *fl_ht[FL_HASH_SIZE];
atomic_t fl_size;
constinit spinlock fl_table_lock = {};
constinit spinlock fl_sock_list_lock = {};

namespace {

wheel_timer fl_gc_timer;

constexpr unsigned long fl_min_linger = 6;	// seconds
constexpr unsigned long fl_all_in_use_retry = 150;	// jiffies
constexpr unsigned long fl_max_linger = 150;	// seconds without network administration

void
fl_free_rcu(rcu_head *head)
{
	flow_label_entry *fl = container_of(head, flow_label_entry, rcu);
	kfree(fl->opt);
	kfree(fl);
}

// Seconds to jiffies: short values are raised, long ones need the right. 0 refuses.
bool
lifetime_ticks(unsigned long seconds, unsigned long *ticks)
{
	// A request for 0 seconds gets 6, and one for 151 passes only with CAP_NET_ADMIN. The caller
	// turns false into -EPERM.
	if (seconds < fl_min_linger)
		seconds = fl_min_linger;
	else if (seconds > fl_max_linger && !capable(CAP_NET_ADMIN))
		return false;
	*ticks = u32(seconds * HZ);
	return true;
}

void
gc_schedule_locked(unsigned long when)
{
	// A pending run is only ever moved earlier. With one due at 1000, a record expiring at 1500
	// changes nothing: the run at 1000 meets it and rearms for it.
	if (!timer_pending(&fl_gc_timer) || time_after(fl_gc_timer.expires, when))
		(void)mod_timer(&fl_gc_timer, when);
}

void
fl_gc(unsigned long)
{
	const unsigned long now = jiffies;
	unsigned long sched = 0;
	spin_lock(&fl_table_lock);
	for (flow_label_entry *&head : fl_ht) {
		flow_label_entry **link = &head;
		while (flow_label_entry *fl = *link) {
			if (atomic_read(&fl->users)) {
				link = &fl->next;
				continue;
			}
			// The linger counts from the last use and can push the expiry out. With lastuse 1000,
			// linger 600 and expires 1200, a run at 1300 moves expires to 1600 and keeps the
			// record; a run at 1600 frees it.
			const unsigned long ttd = fl->lastuse + fl->linger;
			if (time_after(ttd, fl->expires))
				fl->expires = ttd;
			if (!time_after(fl->expires, now)) {
				*link = fl->next;
				// The record keeps its next pointer, so a reader standing on it under RCU still
				// reaches the rest of the chain. The link is not advanced, as it already points at
				// the successor.
				ip6_flowlabel_free(fl);
				(void)atomic_sub_return(1, &fl_size);
				continue;
			}
			if (!sched || time_before(fl->expires, sched))
				sched = fl->expires;
			link = &fl->next;
		}
	}
	// Labels all in use are looked at again shortly.
	if (!sched && atomic_read(&fl_size))
		sched = now + fl_all_in_use_retry;
	// With no record left the timer stays idle until the next last put arms it.
	if (sched)
		(void)mod_timer(&fl_gc_timer, sched);
	spin_unlock(&fl_table_lock);
}

// Counts records without users as well, unlike find_locked, so a random label never repeats one
// that is still lingering.
bool
in_table_locked(u32 label)
{
	for (flow_label_entry *fl = fl_ht[fl_hash(label)]; fl; fl = fl->next)
		if (fl->label == label)
			return true;
	return false;
}

// Runs under the table lock or just inside an RCU read section. Finding and taking a user are one
// step: a record whose count has reached 0 is passed over and the walk goes on.
flow_label_entry *
find_locked(u32 label)
{
	for (flow_label_entry *fl = rcu_dereference(fl_ht[fl_hash(label)]); fl;
	     fl = rcu_dereference(fl->next))
		if (fl->label == label && atomic_add_unless(&fl->users, 1, 0))
			return fl;
	return nullptr;
}

// The control messages after the request become the label's headers.
int
create_options(sock *sk, flow_label_entry *fl, user_ptr<const void> optval, unsigned optlen)
{
	const unsigned olen = optlen - sizeof(in6_flowlabel_req);
	const unsigned size = sizeof(ipv6_option_set) + olen;
	// One block holds the option set and, right behind it, the copied control messages, so a
	// single kfree releases both. From here on the record owns it: the error returns below leave
	// it to the caller, who frees the record.
	auto *opt = static_cast<ipv6_option_set *>(kzalloc(size, GFP_KERNEL));
	if (!opt)
		return -ENOMEM;
	fl->opt = opt;
	opt->tot_len = int(size);
	atomic_set(&opt->refcnt, 1);
	u8 *bytes = reinterpret_cast<u8 *>(opt + 1);
	const user_ptr<const void> src{optval.unsafe_address() + sizeof(in6_flowlabel_req)};
	if (copy_from_user(bytes, src, olen))
		return -EFAULT;
	msghdr msg = {};
	msg.msg_control = bytes;
	msg.msg_controllen = olen;
	flow_key flow = {};
	flow.common.oif = sk->common.bound_dev_if;
	flow.common.mark = sk->mark;
	ipv6_send_ctl ctl = {&flow, opt, -1, -1, -1};
	if (int err = ip6_datagram_send_ctl(&init_net, sk, &msg, &ctl))
		return err;
	// A label may carry only headers of the unfragmentable part; fl6_merge_options takes the
	// fragmentable part from the send itself.
	if (opt->opt_flen)
		return -EINVAL;
	// Control messages that yielded no header leave nothing to keep. The pointer is cleared so
	// that freeing the record does not free the block again.
	if (!opt->opt_nflen) {
		kfree(opt);
		fl->opt = nullptr;
	}
	return 0;
}

int
create_owner(flow_label_entry *fl, u8 share)
{
	switch (share) {
	case IPV6_FL_S_EXCL:
	case IPV6_FL_S_ANY:
		return 0;
	case IPV6_FL_S_PROCESS:
		// Takes a reference that ip6_flowlabel_free drops. The leader's pid stands for the whole
		// process, to match same_process.
		fl->owner_pid = get_task_pid(get_current()->leader, PIDTYPE_PID);
		return 0;
	case IPV6_FL_S_USER: {
		const cred *c = current_cred();
		fl->owner_uid = c->euid;
		return 0;
	}
	default:
		return -EINVAL;
	}
}

} // namespace

void
fl_link_free_rcu(rcu_head *head)
{
	kfree(container_of(head, flow_label_sock_link, rcu));
}

flow_label_sock_link **
fl_sock_list(sock *sk)
{
	return reinterpret_cast<flow_label_sock_link **>(&inet6_sk(sk)->ipv6_fl_list);
}

void
ip6_flowlabel_free(flow_label_entry *fl)
{
	if (!fl)
		return;
	// The pid reference goes at once, while the record and its headers wait for the grace period.
	if (fl->share == IPV6_FL_S_PROCESS && fl->owner_pid)
		put_pid(fl->owner_pid);
	call_rcu(&fl->rcu, fl_free_rcu);
}

int
flow_label_extend(flow_label_entry *fl, unsigned linger, unsigned expires)
{
	unsigned long linger_ticks, expires_ticks;
	if (!lifetime_ticks(linger, &linger_ticks) || !lifetime_ticks(expires, &expires_ticks))
		return -EPERM;
	spin_bh_guard guard(&fl_table_lock);
	fl->lastuse = jiffies;
	if (time_before(fl->linger, linger_ticks))
		fl->linger = linger_ticks;
	// The expiry is never shorter than the linger: a linger of 20 seconds with an expiry of 10
	// gives 20 for both. Existing values are only raised, so a renewal cannot shorten a label's
	// life.
	if (time_before(expires_ticks, fl->linger))
		expires_ticks = fl->linger;
	if (time_before(fl->expires, fl->lastuse + expires_ticks))
		fl->expires = fl->lastuse + expires_ticks;
	return 0;
}

flow_label_entry *
flow_label_create(sock *sk, const in6_flowlabel_req *req, user_ptr<const void> optval,
		  unsigned optlen)
{
	// The subtraction is unsigned, so a length below the request's size wraps to a huge value and
	// is refused as well.
	if (optlen - sizeof(*req) > 65536)
		return ERR_PTR<flow_label_entry>(-EINVAL);
	auto *fl = static_cast<flow_label_entry *>(kzalloc(sizeof(flow_label_entry), GFP_KERNEL));
	if (!fl)
		return ERR_PTR<flow_label_entry>(-ENOMEM);
	fl->share = IPV6_FL_S_NONE;
	int err = 0;
	if (optlen > sizeof(*req))
		err = create_options(sk, fl, optval, optlen);
	const auto *dst = reinterpret_cast<const in6_addr *>(req->flr_dst);
	if (!err) {
		// The zeroed field would be read as a point in jiffies; starting from now lets
		// flow_label_extend set the first expiry by its usual comparison.
		fl->expires = jiffies;
		err = flow_label_extend(fl, req->flr_linger, req->flr_expires);
	}
	if (!err && (ipv6_addr_any(dst) || ipv6_addr_v4mapped(dst)))
		err = -EINVAL;
	if (!err) {
		fl->dst = *dst;
		atomic_set(&fl->users, 1);
		err = create_owner(fl, req->flr_share);
		fl->share = req->flr_share;
	}
	if (err) {
		ip6_flowlabel_free(fl);
		return ERR_PTR<flow_label_entry>(err);
	}
	return fl;
}

flow_label_entry *
flow_label_insert(flow_label_entry *fl, u32 label)
{
	fl->label = label & cpu_to_be32(FL_LABEL_BITS);
	spin_bh_guard guard(&fl_table_lock);
	if (!label) {
		// 0 is drawn again because it means no label. The check and the linking below share one
		// hold of the lock, so two callers cannot settle on the same random label.
		do {
			u32 r;
			get_random_bytes(&r, sizeof(r));
			fl->label = r & cpu_to_be32(FL_LABEL_BITS);
		} while (!fl->label || in_table_locked(fl->label));
	} else if (flow_label_entry *there = find_locked(fl->label)) {
		return there;
	}
	fl->lastuse = jiffies;
	// The low eight bits pick the chain: label 0x12345 goes to chain 0x45. The next pointer is set
	// before the record is published, since readers may follow it at once.
	fl->next = fl_ht[fl_hash(fl->label)];
	rcu_assign_pointer(fl_ht[fl_hash(fl->label)], fl);
	atomic_inc(&fl_size);
	return nullptr;
}

flow_label_entry *
flow_label_find(u32 label)
{
	rcu_read_lock();
	flow_label_entry *fl = find_locked(label);
	rcu_read_unlock();
	return fl;
}

void
flow_label_put(flow_label_entry *fl)
{
	spin_bh_guard guard(&fl_table_lock);
	fl->lastuse = jiffies;
	if (atomic_dec_and_test(&fl->users)) {
		// Guarantees the full linger after the last user, even if the expiry was nearer.
		const unsigned long ttd = fl->lastuse + fl->linger;
		if (time_after(ttd, fl->expires))
			fl->expires = ttd;
		// An exclusive label's headers serve nobody else.
		if (fl->share == IPV6_FL_S_EXCL && fl->opt) {
			kfree(fl->opt);
			fl->opt = nullptr;
		}
		gc_schedule_locked(fl->expires);
	}
}

int
flow_label_quota_check(sock *sk)
{
	const int room = FL_MAX_SIZE - atomic_read(&fl_size);
	// With fewer than 32 labels in the table nobody is limited, and the socket's list need not be
	// counted.
	if (room > FL_MAX_SIZE - FL_MAX_PER_SOCK)
		return 0;
	int count = 0;
	rcu_read_lock();
	for (flow_label_sock_link *l = rcu_dereference(*fl_sock_list(sk)); l;
	     l = rcu_dereference(l->next))
		count++;
	rcu_read_unlock();
	if (room <= 0)
		return -ENOBUFS;
	if (capable(CAP_NET_ADMIN))
		return 0;
	// Without the capability, a socket may hold 32 labels, only one once more than 2048 of the
	// 4096 places are taken, and gets none once more than 3072 are.
	if (count >= FL_MAX_PER_SOCK || (count > 0 && room < FL_MAX_SIZE / 2) ||
	    room < FL_MAX_SIZE / 4)
		return -ENOBUFS;
	return 0;
}

// Searches only the socket's own links, so a label that exists but belongs to others yields null.
// The caller owns the user taken and must put it.
flow_label_entry *
fl6_sock_lookup(sock *sk, u32 label)
{
	label &= cpu_to_be32(FL_LABEL_BITS);
	flow_label_entry *found = nullptr;
	rcu_read_lock();
	for (flow_label_sock_link *l = rcu_dereference(*fl_sock_list(sk)); l && !found;
	     l = rcu_dereference(l->next)) {
		flow_label_entry *fl = l->fl;
		if (fl->label == label) {
			fl->lastuse = jiffies;
			atomic_inc(&fl->users);
			found = fl;
		}
	}
	rcu_read_unlock();
	return found;
}

void
flow_label_sock_release_all(sock *sk)
{
	if (!inet6_sk(sk))
		return;
	for (;;) {
		flow_label_sock_link *l;
		{
			spin_bh_guard guard(&fl_sock_list_lock);
			l = *fl_sock_list(sk);
			if (!l)
				return;
			*fl_sock_list(sk) = l->next;
		}
		// Done after the list lock is dropped, so that the table lock is never taken inside it.
		flow_label_put(l->fl);
		call_rcu(&l->rcu, fl_link_free_rcu);
	}
}

void
flow_label_gc_init()
{
	setup_timer(&fl_gc_timer, fl_gc, 0, 0);
}

void
flow_label_gc_stop()
{
	// A negative answer means that fl_gc is running right now; the loop waits it out, and a
	// rearming by that run is removed by the next try.
	while (try_to_del_timer_sync(&fl_gc_timer) < 0) {
	}
}

} // namespace kernel
