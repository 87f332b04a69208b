// The controller family "nlctrl" (id 16): it answers which families exist, by id, by name
// or as a dump, and announces new and removed families and groups on its group "notify".
#include <kernel/errno.h>
#include <kernel/module/kmod.h>
#include <kernel/printk/bug.h>

#include "genl_internal.h"
#include "netlink_internal.h"

namespace kernel {

namespace {

// The controller has no parallel operations: its requests run under both locks.
int ctrl_getfamily(sk_buff *skb, genl_info *info) REQUIRES(genl_mutex)
	REQUIRES_SHARED(genl_registration_sem);
int ctrl_dumpfamily(sk_buff *skb, netlink_callback *cb);

// Attribute 1 a 16-bit id, attribute 2 a name of at most 15 characters.
const nla_policy ctrl_policy[CTRL_ATTR_MAX + 1] = {
	{}, {NLA_U16, 0}, {NLA_NUL_STRING, GENL_NAMSIZ - 1}, {}, {}, {}, {}, {},
};

const genl_ops genl_ctrl_ops[] = {
	{
		.policy = ctrl_policy,
		.doit = ctrl_getfamily,
		.dumpit = ctrl_dumpfamily,
		.done = nullptr,
		.cmd = CTRL_CMD_GETFAMILY,
		.internal_flags = 0,
		.flags = 0,
	},
};

const genl_multicast_group genl_ctrl_groups[] = {
	{"notify"},
};

u32
ctrl_op_flags(const genl_ops *op)
{
	u32 flags = op->flags;
	if (op->dumpit)
		flags |= GENL_CMD_CAP_DUMP;
	if (op->doit)
		flags |= GENL_CMD_CAP_DO;
	if (op->policy)
		flags |= GENL_CMD_CAP_HASPOL;
	return flags;
}

int
ctrl_fill_ops(sk_buff *skb, const genl_family *family)
{
	netlink_attr *nla_ops = nla_nest_start(skb, CTRL_ATTR_OPS);
	if (!nla_ops)
		return -EMSGSIZE;
	for (unsigned i = 0; i < family->n_ops; i++) {
		const genl_ops *op = &family->ops[i];
		netlink_attr *nest = nla_nest_start(skb, static_cast<int>(i + 1));
		if (!nest || nla_put_u32(skb, CTRL_ATTR_OP_ID, op->cmd) ||
		    nla_put_u32(skb, CTRL_ATTR_OP_FLAGS, ctrl_op_flags(op)))
			return -EMSGSIZE;
		nla_nest_end(skb, nest);
	}
	nla_nest_end(skb, nla_ops);
	return 0;
}

// The nest of n groups, numbered from 1, whose ids run from first_id.
int
ctrl_fill_groups(sk_buff *skb, const genl_multicast_group *grps, unsigned n, unsigned first_id)
{
	netlink_attr *groups = nla_nest_start(skb, CTRL_ATTR_MCAST_GROUPS);
	if (!groups)
		return -EMSGSIZE;
	for (unsigned i = 0; i < n; i++) {
		netlink_attr *nest = nla_nest_start(skb, static_cast<int>(i + 1));
		if (!nest || nla_put_u32(skb, CTRL_ATTR_MCAST_GRP_ID, first_id + i) ||
		    nla_put_string(skb, CTRL_ATTR_MCAST_GRP_NAME, grps[i].name))
			return -EMSGSIZE;
		nla_nest_end(skb, nest);
	}
	nla_nest_end(skb, groups);
	return 0;
}

int
ctrl_fill_info(const genl_family *family, u32 portid, u32 seq, int flags, sk_buff *skb, u8 cmd)
{
	void *hdr = genlmsg_put(skb, portid, seq, &genl_ctrl, flags, cmd);
	if (!hdr)
		return -1;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, static_cast<u16>(family->id)) ||
	    nla_put_u32(skb, CTRL_ATTR_VERSION, family->version) ||
	    nla_put_u32(skb, CTRL_ATTR_HDRSIZE, family->hdrsize) ||
	    nla_put_u32(skb, CTRL_ATTR_MAXATTR, family->maxattr))
		goto failure;
	if (family->n_ops && ctrl_fill_ops(skb, family))
		goto failure;
	if (family->n_mcgrps &&
	    ctrl_fill_groups(skb, family->mcgrps, family->n_mcgrps, family->mcgrp_offset))
		goto failure;
	return genlmsg_end(skb, hdr);
failure:
	genlmsg_cancel(skb, hdr);
	return -EMSGSIZE;
}

int
ctrl_fill_mcgrp_info(const genl_family *family, const genl_multicast_group *grp,
		     unsigned grp_id, sk_buff *skb, u8 cmd)
{
	void *hdr = genlmsg_put(skb, 0, 0, &genl_ctrl, 0, cmd);
	if (!hdr)
		return -1;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, static_cast<u16>(family->id)) ||
	    ctrl_fill_groups(skb, grp, 1, grp_id))
		goto failure;
	return genlmsg_end(skb, hdr);
failure:
	genlmsg_cancel(skb, hdr);
	return -EMSGSIZE;
}

// Position: args[0] the chain, args[1] the count (from 1) of the family to write next
// within it.
int
ctrl_dumpfamily(sk_buff *skb, netlink_callback *cb)
{
	unsigned chain_start = static_cast<unsigned>(cb->args[0]);
	long fams_to_skip = cb->args[1];
	unsigned i;
	long n = 0;
	for (i = chain_start; i < GENL_FAMILY_CHAINS; i++) {
		n = 0;
		genl_family *rt;
		list_for_each_entry(rt, genl_family_table(i), family_list) {
			if (++n < fams_to_skip)
				continue;
			if (ctrl_fill_info(rt, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
					   NLM_F_MULTI, skb, CTRL_CMD_NEWFAMILY) < 0)
				goto errout;
		}
		fams_to_skip = 0;
	}
errout:
	cb->args[0] = i;
	cb->args[1] = n;
	return static_cast<int>(skb->len);
}

sk_buff *
ctrl_build_family_msg(const genl_family *family, u32 portid, u32 seq, u8 cmd)
{
	sk_buff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb)
		return reinterpret_cast<sk_buff *>(-ENOBUFS);
	if (ctrl_fill_info(family, portid, seq, 0, skb, cmd) < 0) {
		kfree_skb(skb);
		return reinterpret_cast<sk_buff *>(-EMSGSIZE);
	}
	return skb;
}

bool
is_error_skb(const sk_buff *skb)
{
	return reinterpret_cast<uintptr_t>(skb) >= static_cast<uintptr_t>(-4095);
}

int
ctrl_getfamily(sk_buff *, genl_info *info)
{
	const genl_family *res = nullptr;
	if (info->attrs[CTRL_ATTR_FAMILY_ID]) {
		res = genl_family_find_byid(nla_get_u16(info->attrs[CTRL_ATTR_FAMILY_ID]));
		if (!res)
			return -ENOENT;
	}
	if (info->attrs[CTRL_ATTR_FAMILY_NAME]) {
		auto *name = static_cast<const char *>(nla_data(info->attrs[CTRL_ATTR_FAMILY_NAME]));
		res = genl_family_find_byname_locked(name);
		if (!res) {
			genl_unlock_for_module_request();
			(void)__request_module(true, "net-pf-%d-proto-%d-family-%s", AF_NETLINK,
					       NETLINK_GENERIC, name);
			genl_relock_after_module_request();
			res = genl_family_find_byname_locked(name);
		}
		if (!res)
			return -ENOENT;
	}
	if (!res)
		return -EINVAL;
	sk_buff *msg = ctrl_build_family_msg(res, info->snd_portid, info->snd_seq,
					     CTRL_CMD_NEWFAMILY);
	if (is_error_skb(msg))
		return static_cast<int>(reinterpret_cast<intptr_t>(msg));
	return genlmsg_unicast(nullptr, msg, info->snd_portid);
}

} // namespace

genl_family genl_ctrl = [] {
	genl_family f = {};
	f.id = GENL_ID_CTRL;
	__builtin_memcpy(f.name, "nlctrl", 7);
	f.version = 0x2;
	f.maxattr = CTRL_ATTR_MAX;
	f.netnsok = true;
	f.ops = genl_ctrl_ops;
	f.n_ops = 1;
	f.mcgrps = genl_ctrl_groups;
	f.n_mcgrps = 1;
	return f;
}();

void
genl_ctrl_event(int event, const genl_family *family, const genl_multicast_group *grp,
		unsigned grp_id)
{
	if (!genl_sock_get())
		return;
	sk_buff *msg = nullptr;
	switch (event) {
	case CTRL_CMD_NEWFAMILY:
	case CTRL_CMD_DELFAMILY:
		if (grp)
			warn_slowpath_fmt("net/netlink/genetlink", __LINE__,
					  "genl: family event with a group\n");
		msg = ctrl_build_family_msg(family, 0, 0, static_cast<u8>(event));
		break;
	case CTRL_CMD_NEWMCAST_GRP:
	case CTRL_CMD_DELMCAST_GRP:
		msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
		if (!msg) {
			msg = reinterpret_cast<sk_buff *>(-ENOBUFS);
		} else if (ctrl_fill_mcgrp_info(family, grp, grp_id, msg,
						static_cast<u8>(event)) < 0) {
			kfree_skb(msg);
			msg = reinterpret_cast<sk_buff *>(-EMSGSIZE);
		}
		break;
	default:
		return;
	}
	if (is_error_skb(msg))
		return;
	if (family->netnsok)
		(void)genlmsg_multicast_allns(&genl_ctrl, msg, 0, 0, GFP_ATOMIC);
	else
		(void)netlink_broadcast(genl_sock_get(), msg, 0, genl_ctrl.mcgrp_offset,
					GFP_KERNEL);
}

} // namespace kernel
