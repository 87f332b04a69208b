// Discipline and class messages: new, delete and get of disciplines (with a dump) and of
// classes, the rules that decide between creating, replacing, grafting and changing, and
// the notifications to the traffic-control group. Every handler and dump runs under RTNL;
// creation lets go of it only around the module request, so a request that loaded a
// module is handled again from the start.
#include <kernel/errno.h>
#include <kernel/module/kmod.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/sched/cond_resched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

#include "sch_internal.h"

namespace kernel {

namespace {

// Requests are parsed into a device and attributes, then the parent and handle in the header pick
// the discipline or class to act on. A new-discipline request ends in one of three ways: changing
// the one in place, grafting an existing one elsewhere, or creating one and grafting it. Grafting
// swaps the queues' disciplines, announces the result and only then drops the old reference. The
// same message builders serve notifications and dumps, and dumps keep their position in cb->args
// so that a full buffer can be continued by the next call.
constexpr int max_graft_depth = 7;
// Enough steps to visit all majors from 0x8000 to 0xFFFE once.
constexpr unsigned auto_handle_tries = 0x8000;

bool
is_builtin(const qdisc *q)
{
	return q->flags & TCQ_F_BUILTIN;
}

tc_header *
tc_header_of(const nlmsghdr *n)
{
	return static_cast<tc_header *>(nlmsg_data(n));
}

// The attributes of a traffic-control request, and the device it names in *dev.
int
tc_request_parse(nlmsghdr *n, netlink_attr **tca, net_device **dev)
{
	// No policy is passed, so attribute sizes are not checked against one here.
	const int err = nlmsg_parse(n, sizeof(tc_header), tca, TCA_MAX, nullptr);
	if (err < 0)
		return err;
	*dev = __dev_get_by_index(&init_net, tc_header_of(n)->tcm_ifindex);
	return *dev ? 0 : -ENODEV;
}

bool
kind_differs(const netlink_attr *kind, const qdisc *q)
{
	// A request without a kind matches whatever discipline is there.
	return kind && nla_strcmp(kind, q->ops->id) != 0;
}

// ---- Building messages ----

int
qdisc_fill_msg(sk_buff *skb, qdisc *q, u32 clid, u32 portid, u32 seq, u16 flags, int event)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(tc_header), flags);
	if (!nlh)
		return -1;
	tc_header *tcm = tc_header_of(nlh);
	*tcm = {};
	tcm->tcm_ifindex = qdisc_dev(q)->ifindex;
	tcm->tcm_parent = clid;
	tcm->tcm_handle = q->handle;
	tcm->tcm_info = u32(q->refcnt);
	stats_dump_state d;
	// The kind's dump must come before the counters are copied: mq_dump() computes the root's
	// totals in that call.
	if (nla_put(skb, TCA_KIND, int(strlen(q->ops->id) + 1), q->ops->id) < 0 ||
	    (q->ops->dump && q->ops->dump(q, skb) < 0))
		goto failure;
	if (q->stab) {
		netlink_attr *nest = nla_nest_start(skb, TCA_STAB);
		if (!nest || nla_put(skb, TCA_STAB_BASE, sizeof(q->stab->szopts), &q->stab->szopts) < 0)
			goto failure;
		nla_nest_end(skb, nest);
	}
	if (gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, TCA_XSTATS, nullptr, &d) < 0)
		goto failure;
	if ((q->ops->dump_stats && q->ops->dump_stats(q, &d) < 0) ||
	    gnet_stats_copy_basic(&d, &q->bstats) < 0 ||
	    gnet_stats_copy_rate_est(&d, &q->bstats, &q->rate_est) < 0 ||
	    gnet_stats_copy_queue(&d, &q->qstats, qdisc_qlen(q)) < 0 ||
	    gnet_stats_finish_copy(&d) < 0)
		goto failure;
	return nlmsg_end(skb, nlh);
failure:
	// Cuts off just this unfinished message; complete ones before it in the buffer stay.
	nlmsg_trim(skb, nlh);
	return -1;
}

u32
requester(const sk_buff *oskb)
{
	// A null request buffer gives port 0.
	return oskb ? NETLINK_CB(const_cast<sk_buff *>(oskb))->portid : 0;
}

int
qdisc_notify_send(net_namespace *net, sk_buff *oskb, nlmsghdr *n, u32 clid, qdisc *old,
		  qdisc *fresh)
{
	sk_buff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	const u32 portid = requester(oskb);
	// Both messages share one buffer, the removal first. Built-ins are left out.
	if (old && !is_builtin(old) &&
	    qdisc_fill_msg(skb, old, clid, portid, n->nlmsg_seq, 0, RTM_DELQDISC) < 0)
		goto failure;
	// The replace flag tells listeners that the removal and the addition belong together.
	if (fresh && !is_builtin(fresh) &&
	    qdisc_fill_msg(skb, fresh, clid, portid, n->nlmsg_seq, old ? NLM_F_REPLACE : 0,
			   RTM_NEWQDISC) < 0)
		goto failure;
	// With nothing but nulls or built-ins the buffer is empty; it is freed and -EINVAL returned,
	// which the callers here ignore.
	if (skb->len) {
		rtnl_notify(skb, net, portid, RTNLGRP_TC, n, GFP_KERNEL);
		return 0;
	}
failure:
	kfree_skb(skb);
	return -EINVAL;
}

void
qdisc_notify_and_destroy(net_namespace *net, sk_buff *skb, nlmsghdr *n, u32 clid, qdisc *old,
			 qdisc *fresh)
{
	// The notice goes out first because it reads old, which the destroy below may tear down.
	if (old || fresh)
		(void)qdisc_notify_send(net, skb, n, clid, old, fresh);
	if (old)
		qdisc_destroy(old);
}

int
tclass_fill_msg(sk_buff *skb, qdisc *q, unsigned long cl, u32 portid, u32 seq, u16 flags,
		int event)
{
	const qdisc_class_operations *cops = q->ops->cl_ops;
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(tc_header), flags);
	if (!nlh)
		return -1;
	tc_header *tcm = tc_header_of(nlh);
	*tcm = {};
	tcm->tcm_ifindex = qdisc_dev(q)->ifindex;
	// Starting values; the kind's dump may overwrite them, as mq_dump_class() does.
	tcm->tcm_parent = q->handle;
	tcm->tcm_handle = q->handle;
	stats_dump_state d;
	if (nla_put(skb, TCA_KIND, int(strlen(q->ops->id) + 1), q->ops->id) < 0 ||
	    (cops->dump && cops->dump(q, cl, skb, tcm) < 0))
		goto failure;
	if (gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, TCA_XSTATS, nullptr, &d) < 0)
		goto failure;
	if ((cops->dump_stats && cops->dump_stats(q, cl, &d) < 0) || gnet_stats_finish_copy(&d) < 0)
		goto failure;
	return nlmsg_end(skb, nlh);
failure:
	nlmsg_trim(skb, nlh);
	return -1;
}

int
tclass_notify_send(net_namespace *net, sk_buff *oskb, nlmsghdr *n, qdisc *q, unsigned long cl,
		   int event)
{
	sk_buff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	const u32 portid = requester(oskb);
	if (tclass_fill_msg(skb, q, cl, portid, n->nlmsg_seq, 0, event) < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	rtnl_notify(skb, net, portid, RTNLGRP_TC, n, GFP_KERNEL);
	return 0;
}

// ---- Creating and grafting ----

u32
qdisc_alloc_handle(net_device *dev)
{
	// Shared by all devices and kept between calls, so a fresh search goes on after the last
	// handle given out; RTNL guards it.
	static u32 autohandle = TC_H_MAKE(0x80000000u, 0);
	for (unsigned i = 0; i < auto_handle_tries; i++) {
		// Steps the major by one: the first handle tried is 0x80010000, shown as 8001:.
		autohandle += TC_H_MAKE(0x10000u, 0);
		// Major 0xFFFF belongs to the root and ingress identifiers, so the count wraps before
		// using it.
		if (autohandle == TC_H_MAKE(TC_H_ROOT, 0))
			autohandle = TC_H_MAKE(0x80000000u, 0);
		if (!qdisc_find_by_handle(dev, autohandle))
			return autohandle;
		(void)_cond_resched();
	}
	// No valid handle is 0, so it can stand for a used-up range.
	return 0;
}

qdisc *
tc_create_qdisc(net_device *dev, netdev_tx_queue *txq, u32 parent, u32 handle,
		netlink_attr **tca, int *errp) REQUIRES(rtnl_mutex)
{
	netlink_attr *kind = tca[TCA_KIND];
	const qdisc_ops *ops = qdisc_ops_find(kind);
	if (!ops) {
		if (kind && nla_len(kind) <= 16) {
			char name[16];
			// The copy reports the full source length, so a name that would be cut short never
			// reaches the module loader.
			if (nla_strlcpy(name, kind, sizeof(name)) < sizeof(name)) {
				// Loading may take long and the module may itself need RTNL. Once the lock is
				// dropped, dev and the parent discipline may be gone.
				rtnl_unlock();
				(void)__request_module(true, "sch_%s", name);
				rtnl_lock();
				// Even when the kind has turned up, nothing looked up earlier may be used; -EAGAIN
				// makes tc_qdisc_new() start over.
				if (qdisc_ops_find(kind)) {
					*errp = -EAGAIN;
					return nullptr;
				}
			}
		}
		*errp = -ENOENT;
		return nullptr;
	}
	qdisc *sch = qdisc_alloc(txq, ops);
	if (IS_ERR(sch)) {
		*errp = -ENOBUFS;
		return nullptr;
	}
	sch->parent = parent;
	if (handle == TC_H_INGRESS) {
		sch->flags |= TCQ_F_INGRESS;
		// The ingress identifier has a minor part; a discipline's handle must have minor 0, which
		// leaves 0xFFFF0000.
		handle = TC_H_MAKE(TC_H_INGRESS, 0);
	} else {
		// A handle of 0 asks for an automatic one.
		if (handle == 0 && !(handle = qdisc_alloc_handle(dev))) {
			qdisc_free_unused(sch);
			*errp = -ENOMEM;
			return nullptr;
		}
		if (dev->num_tx_queues == 1)
			sch->flags |= TCQ_F_ONETXQUEUE;
	}
	// Must be set before init, since mq_init() builds its children's parent numbers from it.
	sch->handle = handle;
	int err = ops->init ? ops->init(sch, tca[TCA_OPTIONS]) : 0;
	if (err) {
		// A failed init must release what it took, because destroy is not called on this path.
		qdisc_free_unused(sch);
		*errp = err;
		return nullptr;
	}
	if (tca[TCA_STAB]) {
		qdisc_size_table *stab = tc_size_table_get(tca[TCA_STAB]);
		if (IS_ERR(stab)) {
			err = int(PTR_ERR(stab));
			goto undo;
		}
		sch->stab = stab;
	}
	if (tca[TCA_RATE]) {
		err = -EOPNOTSUPP;
		// This flag is set by the kind's init, so the test has to come after it.
		if (sch->flags & TCQ_F_MQROOT)
			goto undo;
		err = gen_new_estimator(&sch->bstats, &sch->rate_est, nullptr, tca[TCA_RATE]);
		if (err)
			goto undo;
	}
	// Left until nothing more can fail, so lookups never meet a discipline that is about to be
	// undone.
	qdisc_list_add(sch);
	return sch;
undo:
	qdisc_put_stab(sch->stab);
	// Unlike the failed-init path, init succeeded here, so the kind's destroy has to undo it.
	if (ops->destroy)
		ops->destroy(sch);
	qdisc_free_unused(sch);
	*errp = err;
	return nullptr;
}

int
tc_graft_qdisc(net_device *dev, qdisc *parent, sk_buff *skb, nlmsghdr *n, u32 classid,
	       qdisc *fresh, qdisc *old) REQUIRES(rtnl_mutex)
{
	net_namespace *net = dev_net(dev);
	if (parent) {
		const qdisc_class_operations *cops = parent->ops->cl_ops;
		// A parent without classes cannot take a child. On any error the caller still owns fresh.
		if (!cops || !cops->graft)
			return -EOPNOTSUPP;
		const unsigned long cl = cops->get(parent, classid);
		if (!cl)
			return -ENOENT;
		// The parent writes the child it replaced into old, and that reference is dropped after
		// the notice.
		const int err = cops->graft(parent, cl, fresh, &old);
		cops->put(parent, cl);
		if (!err)
			qdisc_notify_and_destroy(net, skb, n, classid, old, fresh);
		return err;
	}
	// For a removal fresh is null, so old is what shows that the ingress side is meant; its value
	// is replaced below.
	const bool ingress = (fresh && (fresh->flags & TCQ_F_INGRESS)) ||
			     (old && (old->flags & TCQ_F_INGRESS));
	if (ingress && !dev->ingress_queue)
		return -ENOENT;
	const bool up = dev->flags & IFF_UP;
	// Transmission stops before the queues are changed and restarts once the new disciplines are
	// in place.
	if (up)
		dev_deactivate(dev);
	if (ingress) {
		old = dev_graft_qdisc(dev->ingress_queue, fresh);
		qdisc_notify_and_destroy(net, skb, n, classid, old, fresh);
	} else {
		const bool attaches = fresh && fresh->ops->attach;
		// A kind with attach fills the queues itself, so the loop is skipped for it.
		for (unsigned i = 0; !attaches && i < dev->num_tx_queues; i++) {
			// The reference fresh came with covers queue 0. With 4 queues the loop adds 3, and
			// dev->qdisc adds one more: 5 in all.
			if (fresh && i > 0)
				fresh->refcnt++;
			if (qdisc *prev = dev_graft_qdisc(netdev_get_tx_queue(dev, i), fresh))
				qdisc_destroy(prev);
		}
		// dev->qdisc holds its own reference, so old outlives the drops in the loop and can still
		// be described in the notice.
		old = dev->qdisc;
		if (fresh && !attaches)
			fresh->refcnt++;
		dev->qdisc = fresh ? fresh : &noop_qdisc;
		qdisc_notify_and_destroy(net, skb, n, classid, old, fresh);
		// Runs after dev->qdisc points at fresh and while the device is still stopped.
		if (attaches)
			fresh->ops->attach(fresh);
	}
	if (up)
		dev_activate(dev);
	return 0;
}

// Whether p lies below q (within max_graft_depth levels).
struct loop_walker {
	// Must stay the first member: check_loop_fn() gets a pointer to it and casts back to the whole
	// struct.
	qdisc_walker w;
	qdisc *p;
	int depth;
};

int check_loop_fn(qdisc *q, unsigned long cl, qdisc_walker *w);

bool
qdisc_graft_loop_check(qdisc *q, qdisc *p, int depth)
{
	// A discipline without classes has nothing below it and so cannot close a loop.
	const qdisc_class_operations *cops = q->ops->cl_ops;
	if (!cops)
		return false;
	loop_walker arg = {.w = {.fn = check_loop_fn}, .p = p, .depth = depth};
	cops->walk(q, &arg.w);
	return arg.w.stop;
}

int
check_loop_fn(qdisc *q, unsigned long cl, qdisc_walker *w)
{
	auto *arg = reinterpret_cast<loop_walker *>(w);
	qdisc *leaf = q->ops->cl_ops->leaf(q, cl);
	if (!leaf)
		return 0;
	// Trees that are too deep count as loops, which bounds the recursion: the search starts at
	// depth 0 and gives up on meeting a leaf at depth 8.
	if (leaf == arg->p || arg->depth > max_graft_depth)
		return -ELOOP;
	return qdisc_graft_loop_check(leaf, arg->p, arg->depth + 1) ? -ELOOP : 0;
}

qdisc *
nonzero_handle(qdisc *q)
{
	// Default disciplines have handle 0. Treating them as absent lets a plain create replace one
	// without NLM_F_REPLACE.
	return q && q->handle ? q : nullptr;
}

// ---- Handlers ----

int
tc_qdisc_change(sk_buff *skb, nlmsghdr *n, qdisc *q, u32 clid, netlink_attr **tca)
{
	if (!q)
		return -ENOENT;
	// The discipline exists, so an exclusive request must fail.
	if (n->nlmsg_flags & NLM_F_EXCL)
		return -EEXIST;
	if (kind_differs(tca[TCA_KIND], q))
		return -EINVAL;
	if (tca[TCA_OPTIONS]) {
		if (!q->ops->change)
			return -EINVAL;
		const int err = q->ops->change(q, tca[TCA_OPTIONS]);
		if (err)
			return err;
	}
	// A request without TCA_STAB leaves this null and so removes the present size table.
	qdisc_size_table *stab = nullptr;
	if (tca[TCA_STAB]) {
		stab = tc_size_table_get(tca[TCA_STAB]);
		if (IS_ERR(stab))
			return int(PTR_ERR(stab));
	}
	qdisc_put_stab(q->stab);
	q->stab = stab;
	// A failure here is not reported: the options and size table have been applied by now. A
	// multi-queue root ignores the rate.
	if (tca[TCA_RATE] && !(q->flags & TCQ_F_MQROOT))
		(void)gen_replace_estimator(&q->bstats, &q->rate_est, nullptr, tca[TCA_RATE]);
	(void)qdisc_notify_send(dev_net(qdisc_dev(q)), skb, n, clid, nullptr, q);
	return 0;
}

int
tc_qdisc_new_once(sk_buff *skb, nlmsghdr *n) REQUIRES(rtnl_mutex)
{
	netlink_attr *tca[TCA_MAX + 1];
	net_device *dev;
	int err = tc_request_parse(n, tca, &dev);
	if (err < 0)
		return err;
	tc_header *tcm = tc_header_of(n);
	const u32 clid = tcm->tcm_parent;
	qdisc *q = nullptr, *p = nullptr;
	if (clid) {
		if (clid == TC_H_ROOT) {
			q = dev->qdisc;
		} else if (clid == TC_H_INGRESS) {
			// No ingress queue is ever made here: ingress disciplines come with modules.
			if (dev->ingress_queue)
				q = dev->ingress_queue->qdisc_sleeping;
		} else {
			p = qdisc_find_by_handle(dev, TC_H_MAJ(clid));
			if (!p)
				return -ENOENT;
			q = qdisc_class_leaf(p, clid);
		}
		q = nonzero_handle(q);
		// A handle equal to the one in place skips this block and becomes a change. With
		// 0x80010000 installed, asking for 0x00010000 enters it.
		if (!q || !tcm->tcm_handle || q->handle != tcm->tcm_handle) {
			if (tcm->tcm_handle) {
				if (q && !(n->nlmsg_flags & NLM_F_REPLACE))
					return -EEXIST;
				// Disciplines are named by the major alone; a minor would name a class.
				if (TC_H_MIN(tcm->tcm_handle))
					return -EINVAL;
				qdisc *found = qdisc_find_by_handle(dev, tcm->tcm_handle);
				if (!found)
					goto create_and_graft;
				if (n->nlmsg_flags & NLM_F_EXCL)
					return -EEXIST;
				if (kind_differs(tca[TCA_KIND], found))
					return -EINVAL;
				// Hanging a discipline below itself, directly or through its classes, would make
				// an endless tree.
				if (found == p || (p && qdisc_graft_loop_check(found, p, 0)))
					return -ELOOP;
				// The discipline gains another holder; if the graft fails, the qdisc_destroy()
				// below takes this reference back.
				found->refcnt++;
				q = found;
				goto graft;
			}
			if (!q)
				goto create_and_graft;
			// With no handle given, an existing discipline is changed unless create and replace
			// are both set and either NLM_F_EXCL is set or the kind differs.
			if ((n->nlmsg_flags & NLM_F_CREATE) && (n->nlmsg_flags & NLM_F_REPLACE) &&
			    ((n->nlmsg_flags & NLM_F_EXCL) || kind_differs(tca[TCA_KIND], q)))
				goto create_and_graft;
		}
	} else {
		// With neither parent nor handle, nothing identifies a discipline.
		if (!tcm->tcm_handle)
			return -EINVAL;
		q = qdisc_find_by_handle(dev, tcm->tcm_handle);
	}
	return tc_qdisc_change(skb, n, q, clid, tca);

create_and_graft:
	if (!(n->nlmsg_flags & NLM_F_CREATE))
		return -ENOENT;
	if (clid == TC_H_INGRESS) {
		if (!dev->ingress_queue)
			return -ENOENT;
		q = tc_create_qdisc(dev, dev->ingress_queue, clid, clid, tca, &err);
	} else {
		// Queue 0 stands in when there is no parent; a parent can name the queue through
		// select_queue or lends its own.
		netdev_tx_queue *txq = netdev_get_tx_queue(dev, 0);
		if (p && p->ops->cl_ops && p->ops->cl_ops->select_queue)
			txq = p->ops->cl_ops->select_queue(p, tcm);
		else if (p)
			txq = p->dev_queue;
		// On failure err carries the reason, including -EAGAIN after a module load.
		q = tc_create_qdisc(dev, txq, tcm->tcm_parent, tcm->tcm_handle, tca, &err);
	}
	if (!q)
		return err;
graft:
	err = tc_graft_qdisc(dev, p, skb, n, clid, q, nullptr);
	if (err) {
		// Drops either the only reference of a new discipline or the extra one taken on an
		// existing one.
		qdisc_destroy(q);
		return err;
	}
	return 0;
}

int
tc_qdisc_new(sk_buff *skb, nlmsghdr *n) REQUIRES(rtnl_mutex)
{
	int err;
	// Repeats the whole request, so device, parent and kind are looked up afresh after RTNL was
	// released.
	while ((err = tc_qdisc_new_once(skb, n)) == -EAGAIN)
		;
	return err;
}

int
tc_qdisc_get_del(sk_buff *skb, nlmsghdr *n) REQUIRES(rtnl_mutex)
{
	netlink_attr *tca[TCA_MAX + 1];
	net_device *dev;
	const int err = tc_request_parse(n, tca, &dev);
	if (err < 0)
		return err;
	tc_header *tcm = tc_header_of(n);
	const u32 clid = tcm->tcm_parent;
	qdisc *q = nullptr, *p = nullptr;
	if (clid) {
		if (clid == TC_H_ROOT) {
			q = dev->qdisc;
		} else if (TC_H_MAJ(clid) != TC_H_MAJ_MASK) {
			p = qdisc_find_by_handle(dev, TC_H_MAJ(clid));
			if (!p)
				return -ENOENT;
			q = qdisc_class_leaf(p, clid);
		} else if (dev->ingress_queue) {
			q = dev->ingress_queue->qdisc_sleeping;
		}
		if (!q)
			return -ENOENT;
		// A handle given along with a parent is a cross-check and must match what sits there.
		if (tcm->tcm_handle && q->handle != tcm->tcm_handle)
			return -EINVAL;
	} else {
		q = qdisc_find_by_handle(dev, tcm->tcm_handle);
		if (!q)
			return -ENOENT;
	}
	if (kind_differs(tca[TCA_KIND], q))
		return -EINVAL;
	if (n->nlmsg_type == RTM_DELQDISC) {
		// Removal works on a place in the tree, so a handle alone is not enough.
		if (!clid)
			return -EINVAL;
		// A default discipline without a handle was not configured by a request, so it is reported
		// as missing.
		if (!q->handle)
			return -ENOENT;
		// A null fresh puts the noop placeholder on the device's queues.
		return tc_graft_qdisc(dev, p, skb, n, clid, nullptr, q);
	}
	(void)qdisc_notify_send(dev_net(dev), skb, n, clid, nullptr, q);
	return 0;
}

// Sends the disciplines of one tree from position s_q_idx; false when the buffer filled.
bool
tc_dump_qdisc_root(qdisc *root, sk_buff *skb, netlink_dump_state *cb, int *q_idx_p, int s_q_idx)
{
	int q_idx = *q_idx_p;
	bool ok = true;
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	auto send = [&](qdisc *q) {
		// Skipped entries still advance the index. One that does not fit leaves it unchanged, so
		// the next call starts with that entry.
		if (q_idx >= s_q_idx && !is_builtin(q) &&
		    qdisc_fill_msg(skb, q, q->parent, portid, cb->nlh->nlmsg_seq, NLM_F_MULTI,
				   RTM_NEWQDISC) <= 0)
			ok = false;
		else
			q_idx++;
	};
	if (root) {
		send(root);
		qdisc *q;
		list_for_each_entry(q, &root->list, list) {
			if (!ok)
				break;
			send(q);
		}
	}
	*q_idx_p = q_idx;
	return ok;
}

int
tc_qdisc_dump(sk_buff *skb, netlink_dump_state *cb)
{
	// Device and discipline positions: a dump stopped at device 2, discipline 3 resumes there.
	const int s_idx = int(cb->args[0]);
	int s_q_idx = int(cb->args[1]);
	int idx = 0, q_idx = 0;
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		if (idx < s_idx)
			goto next;
		// The saved discipline position applies to the device where the dump stopped; later
		// devices start at 0.
		if (idx > s_idx)
			s_q_idx = 0;
		q_idx = 0;
		if (!tc_dump_qdisc_root(dev->qdisc, skb, cb, &q_idx, s_q_idx))
			goto done;
		// Numbering runs on from the root tree into the ingress tree, so one saved index covers
		// both.
		if (dev->ingress_queue &&
		    !tc_dump_qdisc_root(dev->ingress_queue->qdisc_sleeping, skb, cb, &q_idx, s_q_idx))
			goto done;
next:
		idx++;
	}
done:
	cb->args[0] = idx;
	cb->args[1] = q_idx;
	return int(skb->len);
}

int
tc_class_ctl(sk_buff *skb, nlmsghdr *n)
{
	netlink_attr *tca[TCA_MAX + 1];
	net_device *dev;
	int err = tc_request_parse(n, tca, &dev);
	if (err < 0)
		return err;
	tc_header *tcm = tc_header_of(n);
	// Here portid is the parent class, not a netlink port.
	u32 portid = tcm->tcm_parent;
	u32 clid = tcm->tcm_handle;
	u32 qid = TC_H_MAJ(clid);
	if (portid != TC_H_ROOT) {
		const u32 pid = TC_H_MAJ(portid);
		// When both parent and class carry a major, they must name the same discipline.
		if (qid && pid && qid != pid)
			return -EINVAL;
		if (!qid)
			qid = pid ? pid : dev->qdisc->handle;
		// Completes a parent given by minor alone: with qid 0x80010000, parent 0x5 becomes
		// 0x80010005. A parent of 0 stays 0.
		if (portid)
			portid = TC_H_MAKE(qid, portid);
	} else if (!qid) {
		qid = dev->qdisc->handle;
	}
	qdisc *q = qdisc_find_by_handle(dev, qid);
	if (!q)
		return -ENOENT;
	const qdisc_class_operations *cops = q->ops->cl_ops;
	if (!cops)
		return -EINVAL;
	if (clid == 0) {
		// With the root as parent and no class, the discipline's own handle serves as the class.
		if (portid == TC_H_ROOT)
			clid = qid;
	} else {
		clid = TC_H_MAKE(qid, clid);
	}
	unsigned long cl = clid ? cops->get(q, clid) : 0;
	if (!cl) {
		// A missing class is acceptable only when the request may create it.
		if (n->nlmsg_type != RTM_NEWTCLASS || !(n->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
	} else if (n->nlmsg_type == RTM_NEWTCLASS && (n->nlmsg_flags & NLM_F_EXCL)) {
		err = -EEXIST;
		goto out;
	} else if (n->nlmsg_type == RTM_DELTCLASS) {
		err = cops->delete_class ? cops->delete_class(q, cl) : -EOPNOTSUPP;
		// cl is still held from get, so it can be described after deletion; put follows at out.
		if (!err)
			(void)tclass_notify_send(dev_net(dev), skb, n, q, cl, RTM_DELTCLASS);
		goto out;
	} else if (n->nlmsg_type == RTM_GETTCLASS) {
		err = tclass_notify_send(dev_net(dev), skb, n, q, cl, RTM_NEWTCLASS);
		goto out;
	}
	if (n->nlmsg_type != RTM_NEWTCLASS) {
		err = -EINVAL;
		goto out;
	}
	{
		// Starts as the existing class, or 0 for a new one; change can store the class it made for
		// the notice.
		unsigned long made = cl;
		err = cops->change ? cops->change(q, clid, portid, tca, &made) : -EOPNOTSUPP;
		if (!err)
			(void)tclass_notify_send(dev_net(dev), skb, n, q, made, RTM_NEWTCLASS);
	}
out:
	// Pairs with the successful get above; a newly made class has cl 0 and is not put.
	if (cl)
		cops->put(q, cl);
	return err;
}

struct class_dump_walker {
	// First for the same reason as in loop_walker: class_dump_one() casts from it.
	qdisc_walker w;
	sk_buff *skb;
	netlink_dump_state *cb;
};

int
class_dump_one(qdisc *q, unsigned long cl, qdisc_walker *w)
{
	auto *a = reinterpret_cast<class_dump_walker *>(w);
	// A full buffer gives a negative result, which stops the walk at this class.
	return tclass_fill_msg(a->skb, q, cl, NETLINK_CB(a->cb->skb)->portid,
			       a->cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWTCLASS);
}

// Sends the classes of one tree; false when the buffer filled.
bool
tc_dump_tclass_root(qdisc *root, sk_buff *skb, tc_header *tcm, netlink_dump_state *cb, int *t_p,
		    int s_t)
{
	auto one = [&](qdisc *q) {
		const int t = *t_p;
		// Disciplines passed over still advance the position, so numbering stays the same between
		// calls.
		if (t < s_t || is_builtin(q) || !q->ops->cl_ops ||
		    (tcm->tcm_parent && TC_H_MAJ(tcm->tcm_parent) != q->handle)) {
			(*t_p)++;
			return true;
		}
		// The saved class position belongs to discipline s_t; the ones after it start from their
		// first class.
		if (t > s_t)
			cb->args[1] = 0;
		class_dump_walker arg = {.w = {.skip = int(cb->args[1]), .fn = class_dump_one},
					 .skb = skb, .cb = cb};
		q->ops->cl_ops->walk(q, &arg.w);
		// Saved even when the walk stops, so the next call skips the classes already sent.
		cb->args[1] = arg.w.count;
		if (arg.w.stop)
			return false;
		(*t_p)++;
		return true;
	};
	// An absent tree counts as finished, while a root that did not fit reports a full buffer.
	if (!root || !one(root))
		return root == nullptr;
	qdisc *q;
	list_for_each_entry(q, &root->list, list) {
		if (!one(q))
			return false;
	}
	return true;
}

int
tc_class_dump(sk_buff *skb, netlink_dump_state *cb)
{
	if (nlmsg_len(cb->nlh) < int(sizeof(tc_header)))
		return 0;
	tc_header *tcm = tc_header_of(cb->nlh);
	// Takes a reference on the device, which must be given back before returning.
	net_device *dev = dev_get_by_index(&init_net, tcm->tcm_ifindex);
	if (!dev)
		return 0;
	const int s_t = int(cb->args[0]);
	int t = 0;
	// The ingress tree waits until the root tree is complete; t carries on counting across both.
	if (tc_dump_tclass_root(dev->qdisc, skb, tcm, cb, &t, s_t) && dev->ingress_queue)
		(void)tc_dump_tclass_root(dev->ingress_queue->qdisc_sleeping, skb, tcm, cb, &t, s_t);
	cb->args[0] = t;
	dev_ref_put(dev);
	return int(skb->len);
}

} // namespace

__init void
tc_messages_register()
{
	rtnl_register(AF_UNSPEC, RTM_NEWQDISC, tc_qdisc_new, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELQDISC, tc_qdisc_get_del, nullptr, nullptr);
	// Get and delete share a handler that tells them apart by message type; only the get entries
	// have a dump.
	rtnl_register(AF_UNSPEC, RTM_GETQDISC, tc_qdisc_get_del, tc_qdisc_dump, nullptr);
	rtnl_register(AF_UNSPEC, RTM_NEWTCLASS, tc_class_ctl, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELTCLASS, tc_class_ctl, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETTCLASS, tc_class_ctl, tc_class_dump, nullptr);
}

} // namespace kernel
