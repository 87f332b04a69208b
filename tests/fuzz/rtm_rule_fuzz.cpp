// Policy-rule requests of routing netlink (RTM_NEWRULE, RTM_DELRULE), a sequence a run,
// through the handlers with the common and the IPv4 policy tables, on the IPv4 family with
// its three default rules. After every request the list is in preference order, each goto
// rule's target is a listed rule of the preference it jumps to (the count of unresolved
// gotos right), and names are terminated. An add that succeeds links one rule and announces
// it, a delete that succeeds unlinks one and announces that; a refused request changes and
// announces nothing, and the permanent rule stays. Each announcement is a rule message
// within its buffer naming the rule's preference. After the run the family is unregistered:
// no rule, and no memory, is left.
// Input: requests of a control byte (bit 0: delete, else add), a length byte and that many
// bytes of message after the netlink header (the rule header and the attributes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/netlink.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "fib_internal.h"
#include "fuzz.h"
#include "host_doubles.h"

extern "C" kernel::initcall_t __start_fuzz_initcalls[] __attribute__((weak));
extern "C" kernel::initcall_t __stop_fuzz_initcalls[] __attribute__((weak));

using namespace kernel;

namespace {

using fuzz::fail;

fib_netns fib_state;
int announced_new, announced_del;
u32 last_pref;
bool pref_known;

fib_rules_family_ops *
family()
{
	return fib_net(&init_net)->rules_ops;
}

int
rule_count()
{
	int n = 0;
	policy_rule *r;
	list_for_each_entry(r, &family()->rules_list, list)
		n++;
	return n;
}

bool
listed(const policy_rule *rule)
{
	policy_rule *r;
	list_for_each_entry(r, &family()->rules_list, list) {
		if (r == rule)
			return true;
	}
	return false;
}

void
check_list()
{
	fib_rules_family_ops *ops = family();
	u32 prev = 0;
	int unresolved = 0, gotos = 0;
	policy_rule *r;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->pref < prev)
			fail("the rules are out of preference order");
		prev = r->pref;
		if (!std::memchr(r->iif_name, 0, IFNAMSIZ) || !std::memchr(r->oif_name, 0, IFNAMSIZ))
			fail("a rule's interface name is not terminated");
		if (r->action != FR_ACT_GOTO)
			continue;
		gotos++;
		if (!r->goto_target) {
			unresolved++;
		} else if (!listed(r->goto_target) || r->goto_target->pref != r->goto_pref ||
			   r->goto_pref <= r->pref) {
			fail("a goto rule's target is not a later listed rule of its preference");
		}
	}
	if (ops->unresolved_count != unresolved || ops->goto_count != gotos)
		fail("the goto counts disagree with the list");
}

void
check_announcement(const sk_buff *skb, unsigned group)
{
	if (group != RTNLGRP_IPV4_RULE)
		fail("a rule change went to another group");
	nlmsghdr nlh;
	if (skb->len < NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(fib_rule_hdr)))
		fail("an announcement is shorter than its headers");
	std::memcpy(&nlh, skb->data, sizeof(nlh));
	if (nlh.nlmsg_len != skb->len ||
	    (nlh.nlmsg_type != RTM_NEWRULE && nlh.nlmsg_type != RTM_DELRULE))
		fail("an announcement's header is not a rule message's");
	(nlh.nlmsg_type == RTM_NEWRULE ? announced_new : announced_del)++;
	int at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(fib_rule_hdr));
	u32 pref = 0;	// absent: preference 0
	while (at + NLA_HDRLEN <= int(skb->len)) {
		netlink_attr nla;
		std::memcpy(&nla, skb->data + at, sizeof(nla));
		if (nla.nla_len < NLA_HDRLEN || at + nla.nla_len > int(skb->len))
			fail("an announcement's attributes overrun it");
		if (nla.nla_type == FRA_PRIORITY && nla.nla_len == NLA_HDRLEN + 4)
			std::memcpy(&pref, skb->data + at + NLA_HDRLEN, 4);
		at += NLA_ALIGN(nla.nla_len);
	}
	if (pref_known && pref != last_pref)
		fail("an announcement does not name the changed rule's preference");
}

// The preference the request gives or selects by (its FRA_PRIORITY), if it has one.
bool
request_pref(const u8 *msg, size_t len, u32 *pref)
{
	size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(fib_rule_hdr));
	bool found = false;
	while (at + NLA_HDRLEN <= len) {
		netlink_attr nla;
		std::memcpy(&nla, msg + at, sizeof(nla));
		if (nla.nla_len < NLA_HDRLEN || at + nla.nla_len > len)
			break;
		if ((nla.nla_type & NLA_TYPE_MASK) == FRA_PRIORITY && nla.nla_len >= NLA_HDRLEN + 4) {
			std::memcpy(pref, msg + at + NLA_HDRLEN, 4);
			found = true;
		}
		at += NLA_ALIGN(nla.nla_len);
	}
	return found;
}

// The permanent rules, which no request may remove.
int
permanent_rules(policy_rule **out, int room)
{
	int n = 0;
	policy_rule *r;
	list_for_each_entry(r, &family()->rules_list, list) {
		if ((r->flags & FIB_RULE_PERMANENT) && n < room)
			out[n++] = r;
	}
	return n;
}

void
run_request(bool del, const u8 *body, size_t len)
{
	uint8_t message[NLMSG_HDRLEN + 256] = {};
	nlmsghdr header = {};
	header.nlmsg_len = static_cast<u32>(NLMSG_HDRLEN + len);
	header.nlmsg_type = del ? RTM_DELRULE : RTM_NEWRULE;
	header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE;
	std::memcpy(message, &header, sizeof(header));
	std::memcpy(message + NLMSG_HDRLEN, body, len);
	sk_buff *skb = fuzz::skb_from(message, NLMSG_HDRLEN + len);
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
	const int before = rule_count();
	policy_rule *permanent[64];
	const int kept = permanent_rules(permanent, 64);
	const int news = announced_new, dels = announced_del;
	pref_known = request_pref(message, NLMSG_HDRLEN + len, &last_pref);
	fuzz::rtnl_notified = check_announcement;
	const int err = fuzz::rtnl_doit(AF_UNSPEC, header.nlmsg_type)(skb, nlh);
	fuzz::rtnl_notified = nullptr;
	kfree_skb(skb);
	const int after = rule_count();
	const int change = del ? before - after : after - before;
	const int notes = del ? announced_del - dels : announced_new - news;
	if (err == 0 && (change != 1 || notes != 1))
		fail("a request that succeeded did not change one rule and announce it");
	if (err != 0 && (after != before || announced_new != news || announced_del != dels))
		fail("a refused request changed or announced something");
	for (int i = 0; i < kept; i++)
		if (!listed(permanent[i]))
			fail("a permanent rule went");
	check_list();
}

} // namespace

namespace kernel {

// The tables: ids below 8 exist, others are made on demand; no lookup runs.
fib_table *
fib_table_find(net_namespace *, u32 id)
{
	alignas(8) static u8 room[256];
	return id < 8 ? reinterpret_cast<fib_table *>(room) : nullptr;
}

fib_table *
fib_table_create(net_namespace *net, u32 id)
{
	return fib_table_find(net, id % 8);
}

int
fib_table_lookup(fib_table *, const flow_key *, fib_lookup_result *, int)
{
	fail("no lookup is asked for");
}

void
fib_info_put(fib_info *)
{
	fail("no route information is released");
}

// The services around the files: RTNL counts as held, registrations that are never
// undone, and the slab's copy.
void
rtnl_lock()
{
}

void
rtnl_unlock()
{
}

int
rtnl_unregister(int, int)
{
	return 0;
}

void
unregister_pernet_subsys(pernet_ops *)
{
}

void
net_generic_bad_id(unsigned id)
{
	std::fprintf(stderr, "fuzz: generic data %u was never handed out\n", id);
	std::abort();
}

void *
kmemdup(const void *from, size_t len, gfp_t flags)
{
	void *to = kmalloc(len, flags);
	if (to)
		std::memcpy(to, from, len);
	return to;
}

void
ipv4_route_cache_flush(net_namespace *)
{
}

int
register_netdevice_notifier(notifier_block *)
{
	return 0;
}

int
unregister_netdevice_notifier(notifier_block *)
{
	return 0;
}

net_device *
__dev_get_by_name(net_namespace *, const char *name)
{
	return std::strcmp(name, fuzz::device()->name) ? nullptr : fuzz::device();
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = [] {
		std::strcpy(fuzz::device()->name, "eth0");
		init_net.fib = &fib_state;
		for (initcall_t *fn = __start_fuzz_initcalls; fn && fn < __stop_fuzz_initcalls; fn++)
			if ((*fn)())
				fail("a start-up function failed");
		return true;
	}();
	(void)ready;
	const int allocations = host_double::live_allocations;
	if (fib4_rules_net_init(&init_net))
		fail("the IPv4 rules could not start");
	check_list();
	fuzz::input in{data, size};
	while (in.size >= 2) {
		const bool del = in.byte() & 1;
		size_t len = in.byte();
		if (len > in.size)
			len = in.size;
		run_request(del, in.data, len);
		in.data += len;
		in.size -= len;
	}
	fib4_rules_net_exit(&init_net);
	host_double::rcu_barrier();
	fuzz::check_no_leaks(allocations);
	return 0;
}
