// The address-label table: rules of prefix, device and address type giving a label that
// source selection compares between destination and candidate. Longest prefixes first,
// device rules before device-independent ones of the same length. Readers walk it under
// RCU; changes hold RTNL and the table lock and free entries after a grace period.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/printk/bug.h>
#include <lib/list.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/sockaddr.h>

#include "address_label.h"

namespace kernel {

namespace {

// Keeps an ordered list of label rules and answers lookups with the first rule that matches, so
// the list order alone decides between overlapping prefixes. Netlink requests and the built-in
// defaults both pass through label_add, which prepares an entry outside the lock and then links it
// in. The list owns one reference to each entry, and a get request takes another while it builds
// its reply. When the last one goes, the memory is freed through RCU, so a reader still on the
// entry can finish.
struct addrlabel_entry {
	// Bits beyond prefixlen are cleared, so two rules can be compared for plain equality.
	in6_addr prefix;
	int prefixlen;
	// 0 matches any device.
	int ifindex;
	// 0 matches any address type; otherwise the type must be equal.
	unsigned addrtype;
	u32 label;
	hlist_node list;
	atomic_t refcnt;
	rcu_head rcu;
};

// The one table: its rules in lookup order, the lock for changes, and the sequence number
// every successful insertion raises.
struct addrlabel_table {
	hlist_head head;
	spinlock lock;
	// Sent to user space as ifal_seq, so that a change in the table can be noticed. Deletions
	// leave it as it is.
	u32 seq;
} table;

// The only type bits that rules and lookups compare.
constexpr unsigned label_type_mask = IPV6_ADDR_MAPPED | IPV6_ADDR_COMPATv4 | IPV6_ADDR_LOOPBACK;

void
entry_free_rcu(rcu_head *head)
{
	kfree(container_of(head, addrlabel_entry, rcu));
}

void
entry_put(addrlabel_entry *p)
{
	// Freed after a grace period, since an RCU reader may still be following the entry's list
	// pointer.
	if (atomic_sub_return(1, &p->refcnt) == 0)
		call_rcu(&p->rcu, entry_free_rcu);
}

bool
entry_matches(const addrlabel_entry *p, const in6_addr *addr, unsigned type, int ifindex)
{
	if (p->ifindex && p->ifindex != ifindex)
		return false;
	if (p->addrtype && p->addrtype != type)
		return false;
	// A length of 0 matches every address, which makes the ::/0 default the fallback.
	return ipv6_prefix_equal(addr, &p->prefix, unsigned(p->prefixlen));
}

// RCU held. type is compared as given (lookups mask it; the get request does not).
addrlabel_entry *
entry_find(const in6_addr *addr, unsigned type, int ifindex)
{
	addrlabel_entry *p;
	hlist_for_each_entry(p, &table.head, list)
		if (entry_matches(p, addr, type, ifindex))
			return p;
	return nullptr;
}

// The address type a rule keeps: mapped only at /96 (longer refused), compatible only at
// /96, loopback only at /128.
int
entry_type(const in6_addr *prefix, int plen, unsigned *out)
{
	// A prefix of ::ffff:0:0 with length 96 keeps the mapped type, with length 64 it keeps none
	// and matches by prefix alone, and with length 104 it is refused.
	const unsigned type = ipv6_addr_type(prefix) & label_type_mask;
	*out = 0;
	if (type & IPV6_ADDR_MAPPED) {
		if (plen > 96)
			return -EINVAL;
		if (plen == 96)
			*out = IPV6_ADDR_MAPPED;
	} else if (type & IPV6_ADDR_COMPATv4) {
		if (plen == 96)
			*out = IPV6_ADDR_COMPATv4;
	} else if (type & IPV6_ADDR_LOOPBACK) {
		if (plen == 128)
			*out = IPV6_ADDR_LOOPBACK;
	}
	return 0;
}

// Returns an unlinked entry with one reference, meant for the table, or null with the reason in
// *err. May sleep, so it must be called before the table lock is taken.
addrlabel_entry *
entry_alloc(const in6_addr *prefix, int plen, int ifindex, u32 label, int *err)
{
	unsigned type;
	*err = entry_type(prefix, plen, &type);
	if (*err)
		return nullptr;
	auto *p = static_cast<addrlabel_entry *>(kmalloc(sizeof(addrlabel_entry), GFP_KERNEL));
	if (!p) {
		*err = -ENOMEM;
		return nullptr;
	}
	*p = {};
	// Clears the host bits: 2001:db8::1 with length 32 is stored as 2001:db8::.
	ipv6_addr_prefix(&p->prefix, prefix, unsigned(plen));
	p->prefixlen = plen;
	p->ifindex = ifindex;
	p->addrtype = type;
	p->label = label;
	hlist_node_init(&p->list);
	atomic_set(&p->refcnt, 1);
	return p;
}

bool
same_rule(const addrlabel_entry *a, const addrlabel_entry *b)
{
	return a->prefixlen == b->prefixlen && a->ifindex == b->ifindex &&
	       ipv6_addr_equal(&a->prefix, &b->prefix);
}

// One walk from the head: an equal rule before the insertion point is replaced (or
// refused), otherwise the new one goes in front of the first shorter or same-length
// device-independent rule.
int
entry_insert(addrlabel_entry *newp, bool replace)
{
	spin_bh_guard guard(&table.lock);
	hlist_node *last = nullptr;
	addrlabel_entry *p;
	hlist_for_each_entry(p, &table.head, list) {
		if (same_rule(p, newp)) {
			if (!replace)
				return -EEXIST;
			// The new entry is linked in before the old one comes out, so the rule's place in the
			// order is kept. entry_put then drops the table's reference to the old one.
			hlist_add_before(&newp->list, &p->list);
			__hlist_del(&p->list);
			entry_put(p);
			table.seq++;
			return 0;
		}
		// With rules of length 128, 96 and 0 in the list, a new /64 passes the first two and lands
		// in front of the /0. A device rule of length 96 goes before a /96 that names no device,
		// so it is tried first.
		if (p->prefixlen < newp->prefixlen ||
		    (p->prefixlen == newp->prefixlen && !p->ifindex)) {
			hlist_add_before(&newp->list, &p->list);
			table.seq++;
			return 0;
		}
		last = &p->list;
	}
	// The walk found no place, so the rule belongs at the tail; an empty list has no last node and
	// takes it at the head.
	if (last)
		hlist_add_behind(&newp->list, last);
	else
		hlist_add_head(&newp->list, &table.head);
	table.seq++;
	return 0;
}

int
label_add(const in6_addr *prefix, int plen, int ifindex, u32 label, bool replace)
{
	int err;
	addrlabel_entry *p = entry_alloc(prefix, plen, ifindex, label, &err);
	if (!p)
		return err;
	err = entry_insert(p, replace);
	// A refused entry was never linked, so no reader can know it and it is freed directly. After
	// success the table owns it.
	if (err)
		kfree(p);
	return err;
}

int
label_del(const in6_addr *prefix, int plen, int ifindex)
{
	in6_addr masked;
	// Masked in the same way as in entry_alloc, so a request with host bits set still finds its
	// rule.
	ipv6_addr_prefix(&masked, prefix, unsigned(plen));
	spin_bh_guard guard(&table.lock);
	addrlabel_entry *p;
	hlist_for_each_entry(p, &table.head, list) {
		if (p->prefixlen == plen && p->ifindex == ifindex &&
		    ipv6_addr_equal(&p->prefix, &masked)) {
			__hlist_del(&p->list);
			entry_put(p);
			return 0;
		}
	}
	return -ESRCH;
}

struct default_rule {
	in6_addr prefix;
	int plen;
	u32 label;
};

// Builds an address from its eight 16-bit groups, high byte first: w16(0x2001, 0x0010) gives the
// bytes 20 01 00 10 and then zeros, which is 2001:10::.
constexpr in6_addr
w16(u16 a, u16 b = 0, u16 c = 0, u16 d = 0, u16 e = 0, u16 f = 0, u16 g = 0, u16 h = 0)
{
	const u16 w[8] = {a, b, c, d, e, f, g, h};
	in6_addr x{};
	for (int i = 0; i < 8; i++) {
		x.s6_addr[2 * i] = u8(w[i] >> 8);
		x.s6_addr[2 * i + 1] = u8(w[i]);
	}
	return x;
}

// Prefix, length, label. Their order here is free, since entry_insert sorts by length. ::1 matches
// the /128 and gets label 0 although ::/0 covers it too; 2002::1 gets 2; 2001:db8::1 fits neither
// 2001 rule and falls to ::/0 with label 1.
const default_rule default_rules[] = {
	{w16(0), 0, 1},
	{w16(0xfc00), 7, 5},
	{w16(0xfec0), 10, 11},
	{w16(0x2002), 16, 2},
	{w16(0x3ffe), 16, 12},
	{w16(0x2001), 32, 6},
	{w16(0x2001, 0x0010), 28, 7},
	{w16(0, 0, 0, 0, 0, 0xffff), 96, 4},
	{w16(0), 96, 3},
	{w16(0, 0, 0, 0, 0, 0, 0, 1), 128, 0},
};

// The lengths matter because the handlers read a whole in6_addr and a u32 straight from the
// attribute data.
const nla_policy_table<IFAL_MAX + 1> label_policy = nla_policy_rows<IFAL_MAX + 1>({
	{IFAL_ADDRESS, {NLA_UNSPEC, 16}},
	{IFAL_LABEL, {NLA_UNSPEC, 4}},
});

// Room for one rule: 12 bytes of header, 20 for the address attribute and 8 for the label, 40 in
// all.
constexpr unsigned label_message_payload =
	NLMSG_ALIGN(sizeof(addrlabel_msg_header)) + nla_total_size(16) + nla_total_size(4);

// Shared by the request handlers. The length is checked first, because the fixed header is read
// from the message afterwards. On success tb holds the attributes, null where one is absent, so
// callers test those they need.
int
label_parse(nlmsghdr *nlh, netlink_attr **tb, addrlabel_msg_header **ifal)
{
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(addrlabel_msg_header))
		return -EINVAL;
	if (int err = nlmsg_parse(nlh, sizeof(addrlabel_msg_header), tb, IFAL_MAX, label_policy))
		return err;
	*ifal = static_cast<addrlabel_msg_header *>(nlmsg_data(nlh));
	return (*ifal)->ifal_family == AF_INET6 ? 0 : -EINVAL;
}

// Serves both add and delete, told apart by the message type. Both need an address and a label,
// though deletion does not compare the label.
int
addrlabel_newdel(sk_buff *, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[IFAL_MAX + 1];
	addrlabel_msg_header *ifal;
	if (int err = label_parse(nlh, tb, &ifal))
		return err;
	if (ifal->ifal_prefixlen > 128 || !tb[IFAL_ADDRESS] || !tb[IFAL_LABEL])
		return -EINVAL;
	const auto *prefix = static_cast<const in6_addr *>(nla_data(tb[IFAL_ADDRESS]));
	const u32 label = nla_get_u32(tb[IFAL_LABEL]);
	// This value is what addrlabel_lookup returns when nothing matches, so no rule may carry it.
	if (label == ADDRLABEL_NONE)
		return -EINVAL;
	const int ifindex = int(ifal->ifal_index);
	if (nlh->nlmsg_type == RTM_NEWADDRLABEL) {
		// Only an addition needs the device to exist; a rule whose device has gone can still be
		// deleted.
		if (ifindex && !__dev_get_by_index(net, ifindex))
			return -EINVAL;
		return label_add(prefix, ifal->ifal_prefixlen, ifindex, label,
				 nlh->nlmsg_flags & NLM_F_REPLACE);
	}
	return label_del(prefix, ifal->ifal_prefixlen, ifindex);
}

// Writes one rule as a message. When the attributes do not fit, the partial message is cancelled,
// so the buffer holds whole messages only. The dump relies on this to stop and resume.
int
label_fill(sk_buff *skb, const addrlabel_entry *p, u32 lseq, u32 portid, u32 seq, int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, RTM_NEWADDRLABEL, sizeof(addrlabel_msg_header), flags);
	if (!nlh)
		return -EMSGSIZE;
	*static_cast<addrlabel_msg_header *>(nlmsg_data(nlh)) = {
		.ifal_family = AF_INET6,
		.__ifal_reserved = 0,
		.ifal_prefixlen = u8(p->prefixlen),
		.ifal_flags = 0,
		.ifal_index = u32(p->ifindex),
		.ifal_seq = lseq,
	};
	if (nla_put(skb, IFAL_ADDRESS, 16, &p->prefix) || nla_put_u32(skb, IFAL_LABEL, p->label)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

int
addrlabel_get(sk_buff *in_skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[IFAL_MAX + 1];
	addrlabel_msg_header *ifal;
	if (int err = label_parse(nlh, tb, &ifal))
		return err;
	// The request asks which rule applies to one full address, not for a rule by its prefix.
	if (ifal->ifal_prefixlen != 128)
		return -EINVAL;
	const int ifindex = int(ifal->ifal_index);
	if (ifindex && !__dev_get_by_index(net, ifindex))
		return -EINVAL;
	if (!tb[IFAL_ADDRESS])
		return -EINVAL;
	const auto *addr = static_cast<const in6_addr *>(nla_data(tb[IFAL_ADDRESS]));
	rcu_read_lock();
	addrlabel_entry *p = entry_find(addr, ipv6_addr_type(addr) & 0xffff, ifindex);
	// A rule being deleted can still be found under RCU after its last reference has gone. It must
	// not be revived, so it counts as not found.
	if (p && !atomic_add_unless(&p->refcnt, 1, 0))
		p = nullptr;
	const u32 lseq = table.seq;
	rcu_read_unlock();
	if (!p)
		return -ESRCH;
	// Allocated after the RCU section because GFP_KERNEL may sleep; the reference taken above
	// keeps the rule valid meanwhile.
	sk_buff *skb = nlmsg_new(label_message_payload, GFP_KERNEL);
	if (!skb) {
		entry_put(p);
		return -ENOBUFS;
	}
	int err = label_fill(skb, p, lseq, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, 0);
	entry_put(p);
	// The buffer was sized for exactly this message, so a failure here means label_message_payload
	// is wrong.
	if (err < 0) {
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->portid);
}

// args[0]: the entries already sent.
int
addrlabel_dump(sk_buff *skb, netlink_dump_state *cb)
{
	const long skip = cb->args[0];
	long idx = 0;
	rcu_read_lock();
	const u32 lseq = table.seq;
	addrlabel_entry *p;
	hlist_for_each_entry(p, &table.head, list) {
		// An entry that does not fit breaks out before idx is raised, so the next call starts with
		// it. If five went out, args[0] is 5. Once all are sent nothing is added, and the length
		// of 0 ends the dump.
		if (idx >= skip && label_fill(skb, p, lseq, NETLINK_CB(cb->skb)->portid,
					      cb->nlh->nlmsg_seq, NLM_F_MULTI) < 0)
			break;
		idx++;
	}
	rcu_read_unlock();
	cb->args[0] = idx;
	return int(skb->len);
}

} // namespace

// The label of the first matching rule, or ADDRLABEL_NONE. It is copied out before the RCU section
// ends, as the entry may be freed after that.
u32
addrlabel_lookup(net_namespace *, const in6_addr *addr, unsigned type, int ifindex)
{
	rcu_read_lock();
	const addrlabel_entry *p = entry_find(addr, type & label_type_mask, ifindex);
	const u32 label = p ? p->label : ADDRLABEL_NONE;
	rcu_read_unlock();
	return label;
}

int
addrlabel_init()
{
	hlist_head_init(&table.head);
	table.seq = 0;
	int err = 0;
	for (const default_rule &r : default_rules) {
		const int ret = label_add(&r.prefix, r.plen, 0, r.label, false);
		// A failed rule does not stop the others. The latest error is returned, except that
		// -ENOMEM, once seen, is kept.
		if (ret && err != -ENOMEM)
			err = ret;
	}
	return err;
}

int
addrlabel_netlink_register()
{
	if (__rtnl_register(AF_INET6, RTM_NEWADDRLABEL, addrlabel_newdel, nullptr, nullptr) ||
	    __rtnl_register(AF_INET6, RTM_DELADDRLABEL, addrlabel_newdel, nullptr, nullptr) ||
	    __rtnl_register(AF_INET6, RTM_GETADDRLABEL, addrlabel_get, addrlabel_dump, nullptr))
		return -ENOBUFS;
	return 0;
}

void
addrlabel_cleanup()
{
	(void)rtnl_unregister(AF_INET6, RTM_NEWADDRLABEL);
	(void)rtnl_unregister(AF_INET6, RTM_DELADDRLABEL);
	(void)rtnl_unregister(AF_INET6, RTM_GETADDRLABEL);
	// The handlers are unregistered first, so no new request can add a rule while the list is
	// emptied.
	spin_bh_guard guard(&table.lock);
	addrlabel_entry *p;
	hlist_node *tmp;
	hlist_for_each_entry_safe(p, tmp, &table.head, list) {
		__hlist_del(&p->list);
		entry_put(p);
	}
	table.head.first = nullptr;
}

} // namespace kernel
