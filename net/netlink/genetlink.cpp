// Generic netlink: the family registry (ids, multicast group ids), the input callback of the
// protocol-16 kernel socket that hands each request to its family's operation, and the
// message helpers. The controller family lives in genl_ctrl.cpp.
//
// Locks: genl_registration_sem (write: registration and removal; read: requests), then
// genl_mutex (requests of families without parallel operations, registration).
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/netlink/genetlink.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/capability.h>

#include "genl_internal.h"
#include "netlink_internal.h"

namespace kernel {

// Families are kept in a small hash table by id, and their multicast groups in a growing bitmap;
// both change with the registration semaphore held for writing and genl_mutex held. A request
// enters through genl_rcv, is matched to its family by message type in genl_rcv_msg, and reaches
// the operation in genl_family_rcv_msg, which checks, parses and calls it. Families without
// parallel operations run under genl_mutex and share one attribute buffer per family. Registration
// assigns the id and the groups before the family is linked, so a request never finds a half-built
// one.
mutex genl_mutex = MUTEX_INITIALIZER(genl_mutex);
rw_semaphore genl_registration_sem = RWSEM_INITIALIZER(genl_registration_sem);

namespace {

// Null until genl_init has created the socket; the controller family is registered before that, so
// the group code tests for it.
sock *genl_sock;

constexpr unsigned GENL_FAM_TAB_SIZE = 16;
list_link family_ht[GENL_FAM_TAB_SIZE];

// Group ids 0, 1 and those of the fixed families (16, 17, 18) are never handed out.
u32 mc_group_start = 0x1 | 0x2 | (1u << 16) | (1u << 17) | (1u << 18);
// Points at the static word until the first growth, so that word must not be passed to krealloc.
u32 *mc_groups = &mc_group_start;
unsigned mc_groups_longs = 1;
unsigned id_gen_idx = GENL_MIN_ID;

void
genl_warn(const char *fmt)
{
	warn_slowpath_fmt("net/netlink/genetlink", __LINE__, "%s", fmt);
}

// Ids that differ by a multiple of 16 share a chain, such as 20 and 36 in chain 4.
list_link *
genl_family_chain(unsigned id)
{
	return &family_ht[id % GENL_FAM_TAB_SIZE];
}

// The caller holds genl_registration_sem or genl_mutex, so the chain can't change during the walk.
genl_family *
genl_family_find_byid_locked(unsigned id)
{
	genl_family *f;
	list_for_each_entry(f, genl_family_chain(id), family_list) {
		if (f->id == id)
			return f;
	}
	return nullptr;
}

// Returns 0 when every id is taken. The index is not moved past the id it returns; the next call
// finds that id in use and steps on, and an id whose registration failed is offered again.
__init unsigned
genl_generate_id()
{
	for (int i = 0; i <= GENL_MAX_ID - GENL_MIN_ID; i++) {
		if (id_gen_idx != GENL_ID_VFS_DQUOT && id_gen_idx != GENL_ID_PMCRAID &&
		    !genl_family_find_byid_locked(id_gen_idx))
			return id_gen_idx;
		if (++id_gen_idx > GENL_MAX_ID)
			id_gen_idx = GENL_MIN_ID;
	}
	return 0;
}

// Bit 37 is bit 5 of word 1. The bit must lie below mc_groups_longs * 32.
bool
mc_bit_set(unsigned bit)
{
	return mc_groups[bit / 32] >> (bit % 32) & 1;
}

void
mc_bit_assign(unsigned bit, bool on)
{
	if (on)
		mc_groups[bit / 32] |= 1u << (bit % 32);
	else
		mc_groups[bit / 32] &= ~(1u << (bit % 32));
}

// The first of n consecutive free group ids, the bitmap grown by whole words as needed.
int
genl_allocate_group_run(unsigned n, unsigned *first)
{
	// With the starting bitmap, n = 15 tries 2, is stopped by 16, and moves on to 19. The run 19
	// to 33 passes the end at 32, so a second word is added and the search then returns 19.
	unsigned pos = 0;
	for (;;) {
		unsigned bits = mc_groups_longs * 32;
		unsigned id = pos;
		while (id < bits && mc_bit_set(id))
			id++;
		unsigned i = id;
		while (i < id + n && i < bits && !mc_bit_set(i))
			i++;
		// A taken id inside the run: the search restarts there, as no run starting earlier can
		// fit.
		if (i < id + n && i < bits) {
			pos = i;
			continue;
		}
		// The run is free up to the end of the bitmap but too long for it. Enough words for n more
		// ids are added, and the same position is tried again.
		if (id + n > bits) {
			unsigned words = mc_groups_longs + (n + 31) / 32;
			u32 *grown;
			if (mc_groups == &mc_group_start) {
				grown = static_cast<u32 *>(kzalloc(words * sizeof(u32), GFP_KERNEL));
				if (grown)
					grown[0] = mc_group_start;
			} else {
				grown = static_cast<u32 *>(krealloc(mc_groups, words * sizeof(u32),
								   GFP_KERNEL));
				// krealloc leaves the added words unset, and stray bits in them would read as
				// taken groups.
				if (grown)
					for (unsigned w = mc_groups_longs; w < words; w++)
						grown[w] = 0;
			}
			if (!grown)
				return -ENOMEM;
			mc_groups = grown;
			mc_groups_longs = words;
			continue;
		}
		for (unsigned b = id; b < id + n; b++)
			mc_bit_assign(b, true);
		*first = id;
		return 0;
	}
}

__init int
genl_validate_assign_mc_groups(genl_family *family)
{
	unsigned n = family->n_mcgrps;
	for (unsigned i = 0; i < n; i++) {
		const char *name = family->mcgrps[i].name;
		// A strnlen equal to GENL_NAMSIZ means the name has no terminator within its array.
		if (!name[0] || strnlen(name, GENL_NAMSIZ) == GENL_NAMSIZ) {
			genl_warn("genl: bad multicast group name\n");
			return -EINVAL;
		}
	}
	if (!n)
		return 0;
	unsigned first;
	bool allocated = false;
	// The fixed ids are set in mc_group_start from the beginning, so these branches mark nothing
	// in the bitmap.
	if (family == &genl_ctrl) {
		first = GENL_ID_CTRL;
	} else if (!strcmp(family->name, "NET_DM")) {
		first = 1;
	} else if (family->id == GENL_ID_VFS_DQUOT || family->id == GENL_ID_PMCRAID) {
		if (n != 1)
			return -EINVAL;
		first = family->id;
	} else {
		int err = genl_allocate_group_run(n, &first);
		if (err)
			return err;
		allocated = true;
	}
	family->mcgrp_offset = first;
	// The socket must have room for the new ids before anyone can join them. Without a socket
	// nothing is resized, as genl_init passes the bitmap size when it creates one.
	if (genl_sock) {
		int err = netlink_change_ngroups(genl_sock, mc_groups_longs * 32);
		if (err) {
			// Just the ids taken by this call are given back; the fixed ones stay reserved.
			if (allocated)
				for (unsigned b = first; b < first + n; b++)
					mc_bit_assign(b, false);
			return err;
		}
	}
	return 0;
}

void
genl_unregister_mc_groups(genl_family *family)
{
	for (unsigned i = 0; i < family->n_mcgrps; i++) {
		unsigned id = family->mcgrp_offset + i;
		// Listeners are removed before the id is freed, so a later family given the same id does
		// not inherit them.
		if (genl_sock)
			netlink_clear_multicast_users(genl_sock, id);
		if (id != 1)
			mc_bit_assign(id, false);
		genl_ctrl_event(CTRL_CMD_DELMCAST_GRP, family, &family->mcgrps[i], id);
	}
}

// Each operation needs a doit or a dumpit, and no command may appear twice, because genl_get_cmd
// returns the first match.
int
genl_validate_ops(const genl_family *family)
{
	if (family->n_ops && !family->ops) {
		genl_warn("genl: operations without an array\n");
		return -EINVAL;
	}
	for (unsigned i = 0; i < family->n_ops; i++) {
		const genl_ops *op = &family->ops[i];
		if (!op->doit && !op->dumpit)
			return -EINVAL;
		for (unsigned j = i + 1; j < family->n_ops; j++)
			if (op->cmd == family->ops[j].cmd)
				return -EINVAL;
	}
	return 0;
}

const genl_ops *
genl_get_cmd(u8 cmd, const genl_family *family)
{
	for (unsigned i = 0; i < family->n_ops; i++)
		if (family->ops[i].cmd == cmd)
			return &family->ops[i];
	return nullptr;
}

// Dumps of families without parallel operations run under genl_mutex; the operation
// rides in the dump's data.
int
genl_lock_dumpit(sk_buff *skb, netlink_callback *cb)
{
	// genl_family_rcv_msg stored the operation in the dump control's data.
	auto *op = static_cast<const genl_ops *>(cb->data);
	genl_lock();
	int rc = op->dumpit(skb, cb);
	genl_unlock();
	return rc;
}

int
genl_lock_done(netlink_callback *cb)
{
	auto *op = static_cast<const genl_ops *>(cb->data);
	int rc = 0;
	if (op->done) {
		genl_lock();
		rc = op->done(cb);
		genl_unlock();
	}
	return rc;
}

// Unchecked: genl_mutex is held exactly for a family without parallel operations, and a
// dump start of such a family drops it and takes it back.
int
genl_family_rcv_msg(genl_family *family, sk_buff *skb, nlmsghdr *nlh) NO_THREAD_SAFETY_ANALYSIS
{
	int hdrlen = static_cast<int>(GENL_HDRLEN + family->hdrsize);
	// The message must hold the generic header and the family's own header before either is read.
	if (nlh->nlmsg_len < static_cast<u32>(nlmsg_msg_size(hdrlen)))
		return -EINVAL;
	auto *hdr = static_cast<genlmsghdr *>(nlmsg_data(nlh));
	const genl_ops *ops = genl_get_cmd(hdr->cmd, family);
	if (!ops)
		return -EOPNOTSUPP;
	if ((ops->flags & GENL_ADMIN_PERM) && !netlink_capable(skb, CAP_NET_ADMIN))
		return -EPERM;

	// NLM_F_DUMP is made of two bits, so both must be set; one of them alone leaves the request to
	// doit.
	if ((nlh->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) {
		if (!ops->dumpit)
			return -EOPNOTSUPP;
		netlink_dump_control c = {};
		c.module = family->module;
		if (family->parallel_ops) {
			c.dump = ops->dumpit;
			c.done = ops->done;
			return __netlink_dump_start(genl_sock, skb, nlh, &c);
		}
		c.data = const_cast<genl_ops *>(ops);
		c.dump = genl_lock_dumpit;
		c.done = genl_lock_done;
		// genl_lock_dumpit takes genl_mutex itself, so starting the dump with it held would
		// deadlock. The registration semaphore stays held for reading, which keeps the family
		// registered.
		genl_unlock();
		int rc = __netlink_dump_start(genl_sock, skb, nlh, &c);
		genl_lock();
		return rc;
	}

	if (!ops->doit)
		return -EOPNOTSUPP;
	netlink_attr **attrbuf = family->attrbuf;
	// Parallel requests can't share family->attrbuf, so each gets its own. The extra slot is there
	// because attribute types run from 0 to maxattr. With maxattr 0 the pointer stays null and
	// parsing is skipped.
	if (family->maxattr && family->parallel_ops) {
		attrbuf = static_cast<netlink_attr **>(kzalloc((family->maxattr + 1) *
							       sizeof(netlink_attr *), GFP_KERNEL));
		if (!attrbuf)
			return -ENOMEM;
	}
	int err = 0;
	if (attrbuf)
		err = nlmsg_parse(nlh, hdrlen, attrbuf, static_cast<int>(family->maxattr),
				  ops->policy);
	if (!err) {
		genl_info info = {};
		info.snd_seq = nlh->nlmsg_seq;
		info.snd_portid = NETLINK_CB(skb)->portid;
		info.nlhdr = nlh;
		info.genlhdr = hdr;
		info.userhdr = reinterpret_cast<u8 *>(hdr) + GENL_HDRLEN;
		info.attrs = attrbuf;
		info.dst_sk = skb->sock;
		if (family->pre_doit)
			err = family->pre_doit(ops, skb, &info);
		if (!err) {
			err = ops->doit(skb, &info);
			// post_doit runs even when doit failed, but not when pre_doit did, so pre_doit must
			// undo its own work on error.
			if (family->post_doit)
				family->post_doit(ops, skb, &info);
		}
	}
	// Frees the buffer of this request; the shared one belongs to the family until it is
	// unregistered.
	if (family->parallel_ops)
		kfree(attrbuf);
	return err;
}

int
genl_rcv_msg(sk_buff *skb, nlmsghdr *nlh)
{
	genl_family *family = genl_family_find_byid_locked(nlh->nlmsg_type);
	if (!family)
		return -ENOENT;
	if (family->parallel_ops)
		return genl_family_rcv_msg(family, skb, nlh);
	genl_lock();
	int err = genl_family_rcv_msg(family, skb, nlh);
	genl_unlock();
	return err;
}

void
genl_rcv(sk_buff *skb)
{
	// Held for the whole buffer, so no family can be removed while one of its requests runs.
	down_read(&genl_registration_sem);
	(void)netlink_rcv_skb(skb, genl_rcv_msg);
	up_read(&genl_registration_sem);
}

__init int
genl_init()
{
	// Registration walks these chains, so they must be valid empty lists before the controller is
	// added.
	for (auto &chain : family_ht)
		list_init(&chain);
	int err = genl_register_family(&genl_ctrl);
	if (err < 0)
		panic("GENL: Cannot register controller: %d\n", err);
	netlink_kernel_config cfg = {};
	cfg.input = genl_rcv;
	cfg.flags = NL_CFG_F_NONROOT_RECV;
	cfg.groups = mc_groups_longs * 32;
	genl_sock = netlink_kernel_create(&init_net, NETLINK_GENERIC, &cfg);
	if (!genl_sock)
		panic("GENL: Cannot initialize generic netlink\n");
	return 0;
}

subsys_initcall(genl_init);

} // namespace

void
genl_lock()
{
	mutex_lock(&genl_mutex);
}

void
genl_unlock()
{
	mutex_unlock(&genl_mutex);
}

sock *
genl_sock_get()
{
	return genl_sock;
}

genl_family *
genl_family_find_byname_locked(const char *name)
{
	for (auto &chain : family_ht) {
		genl_family *f;
		list_for_each_entry(f, &chain, family_list) {
			if (!strcmp(f->name, name))
				return f;
		}
	}
	return nullptr;
}

genl_family *
genl_family_find_byid(unsigned id)
{
	return genl_family_find_byid_locked(id);
}

// The caller keeps chain below GENL_FAM_TAB_SIZE and holds a registration lock while walking the
// list.
list_link *
genl_family_table(unsigned chain)
{
	return &family_ht[chain];
}

// A request handler drops both locks around a module load and takes them back after.
void
genl_unlock_for_module_request()
{
	// Released in the reverse of the order they were taken. A family found before this call may be
	// gone after the relock and must be looked up again.
	genl_unlock();
	up_read(&genl_registration_sem);
}

void
genl_relock_after_module_request()
{
	down_read(&genl_registration_sem);
	genl_lock();
}

__init int
__genl_register_family(genl_family *family)
{
	// An id of 0 passes this check, while any other id below GENL_MIN_ID is refused.
	if (family->id && family->id < GENL_MIN_ID)
		return -EINVAL;
	if (family->id > GENL_MAX_ID)
		return -EINVAL;
	int err = genl_validate_ops(family);
	if (err)
		return err;

	// The semaphore comes before the mutex, as on the request path; the opposite order could
	// deadlock with a running request.
	down_write(&genl_registration_sem);
	genl_lock();
	if (genl_family_find_byname_locked(family->name)) {
		err = -EEXIST;
		goto out;
	}
	if (family->id == GENL_ID_GENERATE) {
		unsigned id = genl_generate_id();
		if (!id) {
			err = -ENOMEM;
			goto out;
		}
		family->id = id;
	} else if (genl_family_find_byid_locked(family->id)) {
		err = -EEXIST;
		goto out;
	}
	family->attrbuf = nullptr;
	if (family->maxattr && !family->parallel_ops) {
		family->attrbuf = static_cast<netlink_attr **>(
			kzalloc((family->maxattr + 1) * sizeof(netlink_attr *), GFP_KERNEL));
		if (!family->attrbuf) {
			err = -ENOMEM;
			goto out;
		}
	}
	// The last step that can fail, so linking the family needs no undoing.
	err = genl_validate_assign_mc_groups(family);
	if (err) {
		kfree(family->attrbuf);
		family->attrbuf = nullptr;
		goto out;
	}
	list_add_tail(&family->family_list, genl_family_chain(family->id));
	genl_unlock();
	up_write(&genl_registration_sem);

	// Sent after both locks are released, the family first and then its groups.
	genl_ctrl_event(CTRL_CMD_NEWFAMILY, family, nullptr, 0);
	for (unsigned i = 0; i < family->n_mcgrps; i++)
		genl_ctrl_event(CTRL_CMD_NEWMCAST_GRP, family, &family->mcgrps[i],
				family->mcgrp_offset + i);
	return 0;
out:
	genl_unlock();
	up_write(&genl_registration_sem);
	return err;
}

int
genl_unregister_family(genl_family *family)
{
	down_write(&genl_registration_sem);
	genl_lock();
	genl_unregister_mc_groups(family);
	genl_family *rc = genl_family_find_byid_locked(family->id);
	if (rc != family || strcmp(rc->name, family->name)) {
		genl_unlock();
		up_write(&genl_registration_sem);
		return -ENOENT;
	}
	list_del(&family->family_list);
	// With no operations left, genl_get_cmd finds nothing for this family.
	family->n_ops = 0;
	genl_unlock();
	up_write(&genl_registration_sem);
	// Taking the semaphore for writing waited for running requests, and the family is off its
	// chain, so nothing still uses the buffer.
	kfree(family->attrbuf);
	family->attrbuf = nullptr;
	genl_ctrl_event(CTRL_CMD_DELFAMILY, family, nullptr, 0);
	return 0;
}

// Returns the place of the family's own header, just behind the generic one, or null when the
// message does not fit in skb.
void *
genlmsg_put(sk_buff *skb, u32 portid, u32 seq, const genl_family *family, int flags, u8 cmd)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, static_cast<int>(family->id),
				  static_cast<int>(GENL_HDRLEN + family->hdrsize), flags);
	if (!nlh)
		return nullptr;
	auto *hdr = static_cast<genlmsghdr *>(nlmsg_data(nlh));
	hdr->cmd = cmd;
	hdr->version = static_cast<u8>(family->version);
	hdr->reserved = 0;
	return reinterpret_cast<u8 *>(hdr) + GENL_HDRLEN;
}

sk_buff *
genlmsg_new_unicast(size_t payload, const genl_info *, gfp_t flags)
{
	return nlmsg_new(static_cast<unsigned>(payload), flags);
}

void
genl_notify(const genl_family *family, sk_buff *skb, net_namespace *, u32 portid, u32 group,
	    const nlmsghdr *nlh, gfp_t flags)
{
	// group is an index into the family's own groups: with an offset of 19, index 2 is sent to
	// group 21. A bad index frees skb, so the caller must not touch it afterwards.
	if (group >= family->n_mcgrps) {
		genl_warn("genl: group index out of range\n");
		kfree_skb(skb);
		return;
	}
	int report = nlh ? (nlh->nlmsg_flags & NLM_F_ECHO) != 0 : 0;
	(void)nlmsg_notify(genl_sock, skb, portid, family->mcgrp_offset + group, report, flags);
}

int
genlmsg_multicast_allns(const genl_family *family, sk_buff *skb, u32 portid, unsigned group,
			gfp_t flags)
{
	if (group >= family->n_mcgrps) {
		genl_warn("genl: group index out of range\n");
		kfree_skb(skb);
		return -EINVAL;
	}
	group += family->mcgrp_offset;
	NETLINK_CB(skb)->dst_group = group;
	int err = netlink_broadcast(genl_sock, skb, portid, group, flags);
	// Positive results become 0, so callers see 0 or a negative error.
	return err > 0 ? 0 : err;
}

} // namespace kernel
