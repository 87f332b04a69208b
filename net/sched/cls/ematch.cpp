// Extended matches: the registry of match kinds, and the trees filter kinds build from an
// attribute, evaluate on packets, dump and destroy. A tree is an array of matches, each
// related to the next by "and", "or" or "end"; a container match evaluates the sequence
// that starts at a later index as one result, so containers only ever jump forward and
// evaluation ends. The kernel is not preemptible and no walk of the registry sleeps, so
// the registry needs no lock of its own; validation runs under RTNL.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/netlink/netlink.h>
#include "../pkt_cls.h"
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr int em_stack_depth = 32;

list_link em_kinds = {&em_kinds, &em_kinds};

tcf_em_ops *
tcf_em_ops_find(u16 kind)
{
	tcf_em_ops *e;
	list_for_each_entry(e, &em_kinds, link) {
		if (e->kind == kind)
			return try_module_get(e->owner) ? e : nullptr;
	}
	return nullptr;
}

bool
em_is_container(const tcf_em_entry *em)
{
	return !em->ops;
}

bool
em_is_simple(const tcf_em_entry *em)
{
	return em->flags & TCF_EM_SIMPLE;
}

// Whether result r ends the sequence of em: it is the last, or decides an "and" or "or".
bool
em_early_end(const tcf_em_entry *em, int r)
{
	const u16 rel = em->flags & TCF_EM_REL_MASK;
	return rel == TCF_EM_REL_END || (r && rel == TCF_EM_REL_OR) ||
	       (!r && rel == TCF_EM_REL_AND);
}

// ---- Validation ----

// Asks the module loader for a missing kind: -EAGAIN when it came, else -ENOENT.
int
em_kind_request(u16 kind) REQUIRES(rtnl_mutex)
{
	rtnl_unlock();
	(void)__request_module(true, "ematch-kind-%u", unsigned(kind));
	rtnl_lock();
	tcf_em_ops *ops = tcf_em_ops_find(kind);
	if (!ops)
		return -ENOENT;
	module_put(ops->owner);
	return -EAGAIN;
}

// The data of a match of a kind without a change operation: kept as a value or a copy.
int
em_keep_data(tcf_em_entry *em, const tcf_ematch_hdr *hdr, const void *data, int len)
{
	if (len <= 0)
		return 0;
	if (hdr->flags & TCF_EM_SIMPLE) {
		if (len < int(sizeof(u32)))
			return -EINVAL;
		u32 value;
		memcpy(&value, data, sizeof(value));
		em->data = value;
		return 0;
	}
	void *copy = kmemdup(data, size_t(len), GFP_KERNEL);
	if (!copy)
		return -ENOBUFS;
	em->data = reinterpret_cast<unsigned long>(copy);
	return 0;
}

// A match of a kind. A match that fails keeps no kind, so that the tree's destruction
// never hands the kind a match it did not accept.
int
em_validate_kind(net_namespace *net, tcf_em_entry *em, const tcf_ematch_hdr *hdr, void *data,
		 int len) REQUIRES(rtnl_mutex)
{
	tcf_em_ops *ops = tcf_em_ops_find(hdr->kind);
	if (!ops)
		return em_kind_request(hdr->kind);
	int err = -EINVAL;
	if (!ops->datalen || len >= ops->datalen)
		err = ops->change ? ops->change(net, data, len, em) : em_keep_data(em, hdr, data, len);
	if (err < 0) {
		module_put(ops->owner);
		return err;
	}
	em->ops = ops;
	return 0;
}

int
em_validate(net_namespace *net, const tcf_ematch_tree_hdr *tree_hdr, tcf_em_entry *em,
	    const netlink_attr *nla, unsigned idx) REQUIRES(rtnl_mutex)
{
	tcf_ematch_hdr hdr;
	memcpy(&hdr, nla_data(nla), sizeof(hdr));
	auto *data = static_cast<u8 *>(nla_data(nla)) + sizeof(hdr);
	const int len = nla_len(nla) - int(sizeof(hdr));
	if ((hdr.flags & TCF_EM_REL_MASK) == TCF_EM_REL_MASK)
		return -EINVAL;
	if (hdr.kind == TCF_EM_CONTAINER) {
		u32 target;
		if (len < int(sizeof(target)))
			return -EINVAL;
		memcpy(&target, data, sizeof(target));
		// Only forward jumps: a jump to itself or back would never end.
		if (target >= tree_hdr->nmatches || target <= idx)
			return -EINVAL;
		em->data = target;
	} else {
		const int err = em_validate_kind(net, em, &hdr, data, len);
		if (err < 0)
			return err;
	}
	em->matchid = hdr.matchid;
	em->flags = hdr.flags;
	em->datalen = u32(len);
	em->net = net;
	return 0;
}

const nla_policy_table<TCA_EMATCH_TREE_MAX + 1> em_policy =
	nla_policy_rows<TCA_EMATCH_TREE_MAX + 1>({
		{TCA_EMATCH_TREE_HDR, {NLA_UNSPEC, sizeof(tcf_ematch_tree_hdr)}},
		{TCA_EMATCH_TREE_LIST, {NLA_NESTED, 0}},
	});

int
em_tree_fill(tcf_filter *, const netlink_attr *list, tcf_em_tree *tree) REQUIRES(rtnl_mutex)
{
	net_namespace *net = &init_net;
	const int count = tree->hdr.nmatches;
	tree->matches =
		static_cast<tcf_em_entry *>(kzalloc(size_t(count) * sizeof(tcf_em_entry), GFP_KERNEL));
	if (!tree->matches)
		return -EINVAL;
	int idx = 0, rem;
	const netlink_attr *nla;
	nla_for_each_attr(nla, static_cast<const netlink_attr *>(nla_data(list)), nla_len(list), rem) {
		if (nla_type(nla) != idx + 1 || idx >= count ||
		    nla_len(nla) < int(sizeof(tcf_ematch_hdr)))
			return -EINVAL;
		const int err = em_validate(net, &tree->hdr, &tree->matches[idx], nla, unsigned(idx));
		if (err < 0)
			return err;
		idx++;
	}
	return idx == count ? 0 : -EINVAL;
}

} // namespace

int
tcf_em_register(tcf_em_ops *ops)
{
	if (!ops->match)
		return -EINVAL;
	tcf_em_ops *e;
	list_for_each_entry(e, &em_kinds, link) {
		if (e->kind == ops->kind)
			return -EEXIST;
	}
	list_add_tail(&ops->link, &em_kinds);
	return 0;
}

void
tcf_em_unregister(tcf_em_ops *ops)
{
	list_del_init(&ops->link);
}

int
tcf_em_tree_validate(tcf_filter *tp, netlink_attr *nla, tcf_em_tree *tree)
{
	*tree = {};
	if (!nla)
		return 0;
	netlink_attr *tb[TCA_EMATCH_TREE_MAX + 1];
	int err = nla_parse(tb, TCA_EMATCH_TREE_MAX, static_cast<netlink_attr *>(nla_data(nla)),
			    nla_len(nla), em_policy);
	if (err < 0)
		return err;
	if (!tb[TCA_EMATCH_TREE_HDR] || !tb[TCA_EMATCH_TREE_LIST])
		return -EINVAL;
	memcpy(&tree->hdr, nla_data(tb[TCA_EMATCH_TREE_HDR]), sizeof(tree->hdr));
	err = em_tree_fill(tp, tb[TCA_EMATCH_TREE_LIST], tree);
	if (err < 0)
		tcf_em_tree_destroy(tree);
	return err;
}

void
tcf_em_tree_destroy(tcf_em_tree *tree)
{
	if (!tree->matches)
		return;
	for (unsigned i = 0; i < tree->hdr.nmatches; i++) {
		tcf_em_entry *em = &tree->matches[i];
		if (!em->ops)
			continue;
		if (em->ops->destroy)
			em->ops->destroy(em);
		else if (!em_is_simple(em))
			kfree(reinterpret_cast<void *>(em->data));
		module_put(em->ops->owner);
	}
	tree->hdr.nmatches = 0;
	kfree(tree->matches);
	tree->matches = nullptr;
}

int
tcf_em_tree_dump(sk_buff *skb, tcf_em_tree *tree, int tlv)
{
	netlink_attr *top = nla_nest_start(skb, tlv);
	if (!top)
		return -1;
	if (nla_put(skb, TCA_EMATCH_TREE_HDR, sizeof(tree->hdr), &tree->hdr) < 0)
		goto failure;
	{
		netlink_attr *list = nla_nest_start(skb, TCA_EMATCH_TREE_LIST);
		if (!list)
			goto failure;
		for (unsigned i = 0; i < tree->hdr.nmatches; i++) {
			tcf_em_entry *em = &tree->matches[i];
			const tcf_ematch_hdr hdr = {
				.matchid = em->matchid,
				.kind = em->ops ? u16(em->ops->kind) : TCF_EM_CONTAINER,
				.flags = em->flags,
				.pad = 0,
			};
			auto *start = reinterpret_cast<netlink_attr *>(skb->tail);
			if (nla_put(skb, int(i + 1), sizeof(hdr), &hdr) < 0)
				goto failure;
			const u32 value = u32(em->data);
			if (em->ops && em->ops->dump) {
				if (em->ops->dump(skb, em) < 0)
					goto failure;
			} else if (em_is_container(em) || em_is_simple(em)) {
				if (nla_put_nohdr(skb, sizeof(value), &value) < 0)
					goto failure;
			} else if (em->datalen > 0 &&
				   nla_put_nohdr(skb, int(em->datalen),
						 reinterpret_cast<const void *>(em->data)) < 0) {
				goto failure;
			}
			start->nla_len = u16(skb->tail - reinterpret_cast<u8 *>(start));
		}
		nla_nest_end(skb, list);
	}
	nla_nest_end(skb, top);
	return 0;
failure:
	nla_nest_cancel(skb, top);
	return -1;
}

int
__tcf_em_tree_match(sk_buff *skb, tcf_em_tree *tree, tcf_pkt_info *info)
{
	int stack[em_stack_depth];
	int depth = 0, r = 0;
	unsigned idx = 0;
	for (;;) {
		while (idx < tree->hdr.nmatches) {
			tcf_em_entry *em = &tree->matches[idx];
			if (em_is_container(em)) {
				if (depth >= em_stack_depth) {
					if (net_ratelimit())
						printk(KERN_WARNING "tc ematch: local stack overflow, increase NET_EMATCH_STACK\n");
					return -1;
				}
				stack[depth++] = int(idx);
				idx = unsigned(em->data);
				continue;
			}
			r = em->ops->match(skb, em, info) != 0;
			if (em->flags & TCF_EM_INVERT)
				r = !r;
			if (em_early_end(em, r))
				break;
			idx++;
		}
		// Back out of the containers whose sequences this result ends too.
		for (;;) {
			if (!depth)
				return r;
			const int j = stack[--depth];
			const tcf_em_entry *container = &tree->matches[j];
			if (container->flags & TCF_EM_INVERT)
				r = !r;
			if (!em_early_end(container, r)) {
				idx = unsigned(j) + 1;
				break;
			}
		}
	}
}

} // namespace kernel
