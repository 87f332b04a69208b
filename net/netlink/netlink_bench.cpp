// The cost of netlink's main paths: a generic request answered by the kernel (send, input
// loop, controller lookup, unicast, receive), and a broadcast reaching one group member.
#include <kernel/kbench.h>
#include <kernel/net/netlink/genetlink.h>
#include <kernel/net/core/socket.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

constexpr u32 rounds = 200;

struct bench_request {
	nlmsghdr nlh;
	genlmsghdr genl;
	netlink_attr attr;
	u16 id;
	u16 pad;
};

int
bench_send(socket *sock, void *buf, size_t len)
{
	sockaddr_nl to = {};
	to.nl_family = AF_NETLINK;
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof to;
	kvec vec = {buf, len};
	return kernel_sendmsg(sock, &msg, &vec, 1, len);
}

int
bench_recv(socket *sock, void *buf, size_t len)
{
	msghdr msg = {};
	kvec vec = {buf, len};
	return kernel_recvmsg(sock, &msg, &vec, 1, len, MSG_DONTWAIT);
}

} // namespace

KBENCH(netlink_genl_request_round_trip, "request")
{
	socket *sock = nullptr;
	if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_GENERIC, &sock))
		return 0;
	bench_request r = {};
	r.nlh = {sizeof r, GENL_ID_CTRL, NLM_F_REQUEST, 1, 0};
	r.genl = {CTRL_CMD_GETFAMILY, 1, 0};
	r.attr = {8, CTRL_ATTR_FAMILY_ID};
	r.id = GENL_ID_CTRL;
	static u8 reply[4096];
	kbench_setup_done();
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++)
		done += bench_send(sock, &r, sizeof r) > 0 && bench_recv(sock, reply, sizeof reply) > 0;
	kbench_teardown_begins();
	sock_release(sock);
	return done;
}

KBENCH(netlink_broadcast_to_one_member, "message")
{
	socket *sock = nullptr;
	if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_GENERIC, &sock))
		return 0;
	sockaddr_nl a = {};
	a.nl_family = AF_NETLINK;
	a.nl_groups = 1u << (GENL_ID_CTRL - 1);
	if (kernel_bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a)) {
		sock_release(sock);
		return 0;
	}
	static u8 buf[64];
	kbench_setup_done();
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++) {
		sk_buff *skb = nlmsg_new(0, GFP_KERNEL);
		if (!skb)
			break;
		(void)__nlmsg_put(skb, 0, 0, NLMSG_NOOP, 0, 0);
		done += netlink_broadcast(genl_sock_get(), skb, 0, GENL_ID_CTRL, GFP_KERNEL) == 0 &&
			bench_recv(sock, buf, sizeof buf) == 16;
	}
	kbench_teardown_begins();
	sock_release(sock);
	return done;
}

} // namespace kernel
