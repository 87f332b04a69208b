// The default bridge-port message drivers fill with ndo_dflt_bridge_getlink: its header and
// attributes, and a buffer too small for it left as it was.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/scope_exit.h>
#include <lib/string.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

namespace kernel {

// Fills the message for the loopback device and reads it back attribute by attribute, then fills
// it again where it cannot fit. RTNL is held throughout because the fill looks up the device's
// master.
KTEST(rtnl_bridge, default_port_message_says_self_with_the_mode)
{
	rtnl_guard rtnl;
	net_device *lo = init_net.loopback_dev;
	KTEST_ASSERT(lo);
	sk_buff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	KTEST_ASSERT(skb);
	// Frees the buffer on each way out, also when a later assertion ends the test early.
	scope_exit free([&] { kfree_skb(skb); });
	// Port 5, sequence 9 and mode 1 differ from one another, so swapped arguments would show in
	// the checks below.
	KTEST_ASSERT(ndo_dflt_bridge_getlink(skb, 5, 9, lo, 1) > 0);

	const auto *nlh = reinterpret_cast<const nlmsghdr *>(skb->data);
	// The message is alone in its buffer, so both lengths must agree.
	KTEST_EXPECT_EQ(nlh->nlmsg_len, skb->len);
	KTEST_EXPECT_EQ(nlh->nlmsg_type, u16(RTM_NEWLINK));
	KTEST_EXPECT_EQ(nlh->nlmsg_flags, u16(NLM_F_MULTI));
	KTEST_EXPECT_EQ(nlh->nlmsg_pid, 5u);
	KTEST_EXPECT_EQ(nlh->nlmsg_seq, 9u);
	const auto *ifm = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
	KTEST_EXPECT_EQ(ifm->ifi_family, u8(AF_BRIDGE));
	KTEST_EXPECT_EQ(ifm->ifi_index, lo->ifindex);
	const netlink_attr *attrs = nlmsg_attrdata(nlh, sizeof(ifinfomsg));
	const int len = nlmsg_attrlen(nlh, sizeof(ifinfomsg));
	const netlink_attr *name = nla_find(attrs, len, IFLA_IFNAME);
	KTEST_EXPECT(name && strcmp(static_cast<const char *>(nla_data(name)), lo->name) == 0);
	const netlink_attr *mtu = nla_find(attrs, len, IFLA_MTU);
	KTEST_EXPECT(mtu && nla_get_u32(mtu) == lo->mtu);
	KTEST_EXPECT(nla_find(attrs, len, IFLA_OPERSTATE));
	// Loopback has no master, and the attribute is then left out rather than sent as zero.
	KTEST_EXPECT(!nla_find(attrs, len, IFLA_MASTER));
	const netlink_attr *af = nla_find(attrs, len, IFLA_AF_SPEC);
	KTEST_ASSERT(af);
	const auto *inner = static_cast<const netlink_attr *>(nla_data(af));
	const netlink_attr *flags = nla_find(inner, nla_len(af), IFLA_BRIDGE_FLAGS);
	const netlink_attr *mode = nla_find(inner, nla_len(af), IFLA_BRIDGE_MODE);
	KTEST_EXPECT(flags && nla_get_u16(flags) == BRIDGE_FLAGS_SELF);
	KTEST_EXPECT(mode && nla_get_u16(mode) == 1);

	// Room for the header and the name only: nothing is left behind.
	sk_buff *small = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	KTEST_ASSERT(small);
	scope_exit free_small([&] { kfree_skb(small); });
	// 16 + 16 bytes for the headers and 8 for the name: "lo" with its terminator and the attribute
	// header takes 7, padded to 8. The MTU is then the first attribute that fails, so the fill has
	// to undo a message already begun.
	const unsigned room = NLMSG_HDRLEN + sizeof(ifinfomsg) + 8;
	(void)skb_put(small, static_cast<unsigned>(skb_tailroom(small)) - room);
	// The used part is the filler put in above, which the failed fill must leave at the same
	// length.
	const unsigned before = small->len;
	KTEST_EXPECT_EQ(ndo_dflt_bridge_getlink(small, 0, 0, lo, 0), -EMSGSIZE);
	KTEST_EXPECT_EQ(small->len, before);
}

} // namespace kernel
