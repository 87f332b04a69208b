// The registry of discipline kinds and the default kind, lookups by handle, the list of a
// device's disciplines, the shrink that travels up the tree, classification through a
// filter chain, /proc/net/psched and the start-up of traffic control. RTNL for all but
// classification.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/init/initcall.h>
#include <kernel/module/kmod.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/hrtimer.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/time.h>

#include "sch_internal.h"

namespace kernel {

namespace {

// Keeps one linked list of discipline kinds, which registration, lookup by name and the choice of
// a new default share, and finds live disciplines by handle through each device's root. The two
// initcalls at the end fill the list; a default named through the sysctl must be found there
// first. The tree code climbs by parent handles so that ancestors' counters follow what a child
// lost. Classification touches none of this: it runs a packet along a filter chain and keeps its
// restart count in the packet.
qdisc_ops *qdisc_base;
const qdisc_ops *default_qdisc_ops = &fq_codel_qdisc_ops;

qdisc_ops *
find_kind(const char *id)
{
	for (qdisc_ops *q = qdisc_base; q; q = q->next)
		if (!strcmp(q->id, id))
			return q;
	return nullptr;
}

} // namespace

__init int
register_qdisc(qdisc_ops *qops)
{
	// Linking a listed kind again would clear its next pointer, cut off the kinds behind it and
	// then point it at itself, so duplicates are refused first.
	if (find_kind(qops->id))
		return -EEXIST;
	if (!qops->enqueue)
		qops->enqueue = noop_qdisc_ops.enqueue;
	// Dequeue and peek must agree on the next packet: a kind with its own dequeue but no peek is
	// refused, not given the noop one.
	if (!qops->peek) {
		if (qops->dequeue)
			return -EINVAL;
		qops->peek = noop_qdisc_ops.peek;
	}
	if (!qops->dequeue)
		qops->dequeue = noop_qdisc_ops.dequeue;
	// qdisc_class_leaf and qdisc_tree_reduce_backlog call get, put and leaf without testing them,
	// so they are demanded here. qlen_notify stays optional and is tested at its call.
	if (const qdisc_class_operations *cops = qops->cl_ops) {
		if (!(cops->get && cops->put && cops->walk && cops->leaf))
			return -EINVAL;
		if (cops->tcf_chain && !(cops->bind_tcf && cops->unbind_tcf))
			return -EINVAL;
	}
	qops->next = nullptr;
	qdisc_ops **tail = &qdisc_base;
	while (*tail)
		tail = &(*tail)->next;
	*tail = qops;
	return 0;
}

int
unregister_qdisc(qdisc_ops *qops)
{
	// p is the address of the link that leads to the kind, so removing the first entry rewrites
	// qdisc_base with no special case.
	for (qdisc_ops **p = &qdisc_base; *p; p = &(*p)->next) {
		if (*p == qops) {
			*p = qops->next;
			qops->next = nullptr;
			return 0;
		}
	}
	return -ENOENT;
}

const qdisc_ops *
qdisc_ops_find(const netlink_attr *kind)
{
	if (!kind)
		return nullptr;
	for (const qdisc_ops *q = qdisc_base; q; q = q->next)
		if (nla_strcmp(kind, q->id) == 0)
			return q;
	return nullptr;
}

void
qdisc_get_default_name(char *name, size_t len)
{
	strlcpy(name, default_qdisc_ops->id, len);
}

int
qdisc_set_default_by_name(const char *name)
{
	// Tested before the lookup, so a caller without the capability cannot set off a module request
	// either.
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	const qdisc_ops *ops = find_kind(name);
	if (!ops) {
		// No module can supply a kind: the request always fails.
		(void)__request_module(true, "sch_%s", name);
		ops = find_kind(name);
	}
	if (!ops)
		return -ENOENT;
	default_qdisc_ops = ops;
	return 0;
}

int
sysctl_default_qdisc_handler(const sysctl_table *, int write, user_ptr<void> buffer, size_t *lenp,
			     s64 *ppos)
{
	// proc_dostring works on this copy, not on the kind's own id. Sixteen bytes hold 15 characters
	// and the terminator, which is exactly the length of "pfifo_head_drop"; a longer id would need
	// a larger buffer.
	char id[16];
	qdisc_get_default_name(id, sizeof(id));
	const sysctl_table table = {.data = id, .maxlen = sizeof(id)};
	int ret = proc_dostring(&table, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = qdisc_set_default_by_name(id);
	return ret;
}

namespace {

qdisc *
qdisc_match_from_root(qdisc *root, u32 handle)
{
	// The root's own link is the head of the list, so the loop below does not visit it. A built-in
	// root is not matched, whatever its handle.
	if (!(root->flags & TCQ_F_BUILTIN) && root->handle == handle)
		return root;
	qdisc *q;
	list_for_each_entry(q, &root->list, list) {
		if (q->handle == handle)
			return q;
	}
	return nullptr;
}

} // namespace

qdisc *
qdisc_find_by_handle(net_device *dev, u32 handle)
{
	qdisc *q = qdisc_match_from_root(dev->qdisc, handle);
	// The ingress discipline stays off the main list, so it is reached only through its own queue.
	if (!q && dev->ingress_queue)
		q = qdisc_match_from_root(dev->ingress_queue->qdisc_sleeping, handle);
	return q;
}

qdisc *
qdisc_class_leaf(qdisc *p, u32 classid)
{
	const qdisc_class_operations *cops = p->ops->cl_ops;
	if (!cops)
		return nullptr;
	// A nonzero class from get must be given back with put; leaf is called in between, while the
	// class is held.
	const unsigned long cl = cops->get(p, classid);
	if (!cl)
		return nullptr;
	qdisc *leaf = cops->leaf(p, cl);
	cops->put(p, cl);
	return leaf;
}

namespace {

bool
qdisc_is_listed(const qdisc *q)
{
	// Adding and removing share this test, so a discipline's parent and ingress flag must not
	// change while it is listed.
	return q->parent != TC_H_ROOT && !(q->flags & TCQ_F_INGRESS);
}

bool noop_root_warned;

} // namespace

void
qdisc_list_add(qdisc *q)
{
	if (!qdisc_is_listed(q))
		return;
	qdisc *root = qdisc_dev(q)->qdisc;
	if (root == &noop_qdisc && !noop_root_warned) {
		noop_root_warned = true;
		warn_slowpath_null(__FILE__, __LINE__);
	}
	list_add_tail(&q->list, &root->list);
}

void
qdisc_list_del(qdisc *q)
{
	if (qdisc_is_listed(q))
		list_del_init(&q->list);
}

void
qdisc_tree_reduce_backlog(qdisc *sch, int n, unsigned len)
{
	if (n == 0 && len == 0)
		return;
	// n may be negative, for a child that grew: with n = -2 the unsigned subtraction below adds 2
	// to qlen, and drops stays 0.
	const u32 drops = n > 0 ? u32(n) : 0;
	u32 parentid;
	// Starts at the parent; sch's own counters are the caller's job. A parent of 0x00010003 leads
	// to handle 0x00010000, and its class is looked up by the full id. A parent of 0, or one with
	// an all-ones major such as TC_H_ROOT, ends the climb.
	while ((parentid = sch->parent) && TC_H_MAJ(parentid) != TC_H_MAJ_MASK) {
		sch = qdisc_find_by_handle(qdisc_dev(sch), TC_H_MAJ(parentid));
		if (!sch) {
			warn_slowpath_null(__FILE__, __LINE__);
			break;
		}
		if (const qdisc_class_operations *cops = sch->ops->cl_ops; cops && cops->qlen_notify) {
			const unsigned long cl = cops->get(sch, parentid);
			cops->qlen_notify(sch, cl);
			cops->put(sch, cl);
		}
		sch->q.qlen -= u32(n);
		sch->qstats.backlog -= len;
		sch->qstats.drops += drops;
	}
}

void
qdisc_warn_nonwc(const char *txt, qdisc *sch)
{
	if (sch->flags & TCQ_F_WARN_NONWC)
		return;
	printk(KERN_WARNING "%s: %s qdisc %X: is non-work-conserving?\n", txt, sch->ops->id,
	       sch->handle >> 16);
	// The flag limits the message to one per discipline, since this can be reached for every
	// packet.
	sch->flags |= TCQ_F_WARN_NONWC;
}

// ---- Classification ----

namespace {

constexpr u16 all_protocols = 0x0300;	// ETH_P_ALL in network order
constexpr u16 reclassify_mask = 0x3C;	// tc_verdict bits 2-5
// Must stay at most 15: a count of 16 would spill out of the four mask bits, read back as 0 and
// never end the loop.
constexpr unsigned max_reclassify = 4;

} // namespace

int
tc_classify_compat(sk_buff *skb, const tcf_filter *tp, tc_class_result *res)
{
	for (; tp; tp = tp->next) {
		if (tp->protocol != skb->protocol && tp->protocol != all_protocols)
			continue;
		const int err = tp->classify(skb, tp, res);
		// A negative result means no match, so the next filter is tried; the first result of 0 or
		// more decides.
		if (err < 0)
			continue;
		// A final verdict clears the restart count for the packet's next classification; a
		// reclassify result keeps it for tc_classify to read.
		if (err != TC_ACT_RECLASSIFY && skb->tc_verdict)
			skb->tc_verdict &= u16(~reclassify_mask);
		return err;
	}
	return -1;
}

int
tc_classify(sk_buff *skb, const tcf_filter *tp, tc_class_result *res)
{
	for (;;) {
		const int err = tc_classify_compat(skb, tp, res);
		if (err != TC_ACT_RECLASSIFY)
			return err;
		const unsigned count = (skb->tc_verdict & reclassify_mask) >> 2;
		// The count goes 0, 1, 2, 3, 4, so the chain runs at most five times before the packet is
		// shot. tp is not null here, since an empty chain returns -1.
		if (count >= max_reclassify) {
			if (printk_ratelimit())
				printk(KERN_NOTICE "%s: packet reclassify loop rule prio %u protocol %02x\n",
				       tp->q->ops->id, tp->prio & 0xFFFF, tp->protocol);
			return TC_ACT_SHOT;
		}
		skb->tc_verdict = u16((skb->tc_verdict & ~reclassify_mask) | ((count + 1) << 2));
	}
}

// ---- /proc/net/psched and start-up ----

namespace {

int
psched_show(seq_file *seq, void *)
{
	timespec ts;
	(void)hrtimer_get_res(CLOCK_MONOTONIC, &ts);
	// A zero nanosecond part becomes 1 to avoid dividing by zero. With a resolution of 1 ns the
	// last field reads 3b9aca00.
	const u32 res = u32(ts.tv_nsec) ? u32(ts.tv_nsec) : 1;
	seq_printf(seq, "%08x %08x %08x %08x\n", 1000u, 64u, 1000000u, 1000000000u / res);
	return 0;
}

int
psched_open(inode *node, file *f)
{
	return single_open_net(node, f, psched_show);
}

const file_operations psched_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = psched_open,
	.release = single_release_net,
};

int
psched_net_init(net_namespace *)
{
	return proc_create("psched", 0, proc_net_initial.proc_net, &psched_fops) ? 0 : -ENOMEM;
}

void
psched_net_exit(net_namespace *)
{
	remove_proc_entry("psched", proc_net_initial.proc_net);
}

pernet_ops psched_net_ops = {
	.init = psched_net_init,
	.exit = psched_net_exit,
};

__init int
pktsched_init()
{
	const int err = register_pernet_subsys(&psched_net_ops);
	if (err) {
		printk(KERN_ERR "pktsched_init: cannot initialize per netns operations\n");
		return err;
	}
	(void)register_qdisc(&fq_codel_qdisc_ops);
	(void)register_qdisc(&pfifo_qdisc_ops);
	(void)register_qdisc(&bfifo_qdisc_ops);
	(void)register_qdisc(&pfifo_head_drop_qdisc_ops);
	(void)register_qdisc(&mq_qdisc_ops);
	tc_messages_register();
	return 0;
}
subsys_initcall(pktsched_init);

// blackhole comes at the device level; fq_codel's own start registers it a second time,
// which fails with -EEXIST and changes nothing.
__init int
sched_device_kinds_init()
{
	(void)register_qdisc(&blackhole_qdisc_ops);
	(void)register_qdisc(&fq_codel_qdisc_ops);
	return 0;
}
device_initcall(sched_device_kinds_init);

} // namespace

} // namespace kernel
