// The shared sock services: capability tests that need both the socket's opener and the
// caller, the multicast loop-back answer, the early-demux destructor and the receive
// forwarder's flags and name length.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/ktest.h>
#include <ktest/cred_scope_test.h>
#include <ktest/net_sock_fixture.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <uapi/capability.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// Credentials like the test task's, without cap in the effective set.
cred *
creds_without(int cap)
{
	cred *c = prepare_creds();
	if (c)
		c->caps_effective.cap[cap / 32] &= ~(1u << (cap % 32));
	return c;
}

struct recv_call {
	int noblock, flags;
};
recv_call last_recv;

int
recording_recvmsg(kiocb *, sock *, msghdr *, size_t len, int noblock, int flags, int *addr_len)
{
	last_recv = {noblock, flags};
	*addr_len = 16;
	return len ? int(len) : -EAGAIN;
}

} // namespace

KTEST(sock_common, a_capability_needs_the_opener_and_the_caller)
{
	cred_scope keep;
	WITH_NET_SOCK(sk);
	file f{};
	sk->sk_socket->sk_file = nullptr;
	KTEST_EXPECT(!sk_capable(sk, CAP_NET_ADMIN));	// a kernel socket has no opener

	cred *lacking = creds_without(CAP_NET_ADMIN);
	KTEST_ASSERT(lacking != nullptr);
	const struct {
		const char *what;
		bool opener_has, caller_has, want;
	} cases[] = {
		{"both hold it", true, true, true},
		{"a descriptor passed down keeps no right", true, false, false},
		{"a privileged caller lends none to the opener", false, true, false},
	};
	for (const auto &c : cases) {
		f.opener = c.opener_has ? current_cred() : lacking;
		sk->sk_socket->sk_file = &f;
		cred_scope round;
		if (!c.caller_has)
			drop_capability(CAP_NET_ADMIN);
		const bool all = sk_capable(sk, CAP_NET_ADMIN) == c.want &&
				 sk_net_capable(sk, CAP_NET_ADMIN) == c.want &&
				 sk_ns_capable(sk, &init_user_ns, CAP_NET_ADMIN) == c.want;
		if (!all)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s", c.what);
	}
	sk->sk_socket->sk_file = nullptr;
	put_cred(lacking);
}

KTEST(sock_common, multicast_loops_back_without_a_sock_and_for_inet)
{
	KTEST_EXPECT(sk_mc_loop(nullptr));
	WITH_NET_SOCK(sk);
	sk->common.family = AF_INET;
	KTEST_EXPECT(sk_mc_loop(sk));
	sk->common.family = AF_UNIX;	// the fixture's own family again
}

KTEST(sock_common, early_demux_drops_the_reference_the_buffer_holds)
{
	WITH_NET_SOCK(sk);
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	KTEST_ASSERT(skb != nullptr);
	sock_hold(sk);
	skb->sock = sk;
	const int before = atomic_read(&sk->common.refcnt);
	sock_edemux(skb);
	KTEST_EXPECT_EQ(atomic_read(&sk->common.refcnt), before - 1);
	skb->sock = nullptr;
	kfree_skb(skb);
}

KTEST(sock_common, the_receive_forwarder_splits_the_flags_and_sets_the_name_length)
{
	WITH_NET_SOCK(sk);
	proto *saved = sk->common.prot;
	proto recording = *saved;
	recording.recvmsg = recording_recvmsg;
	sk->common.prot = &recording;
	msghdr msg{};
	msg.msg_namelen = 99;
	KTEST_EXPECT_EQ(sock_common_recvmsg(nullptr, sk->sk_socket, &msg, 7,
					    MSG_DONTWAIT | MSG_PEEK), 7);
	KTEST_EXPECT_EQ(last_recv.noblock, int(MSG_DONTWAIT));
	KTEST_EXPECT_EQ(last_recv.flags, int(MSG_PEEK));
	KTEST_EXPECT_EQ(msg.msg_namelen, 16);
	// A failed receive leaves the name length alone.
	msg.msg_namelen = 99;
	KTEST_EXPECT_EQ(sock_common_recvmsg(nullptr, sk->sk_socket, &msg, 0, 0), -EAGAIN);
	KTEST_EXPECT_EQ(msg.msg_namelen, 99);
	// No option slot in the protocol: the option is not known here.
	recording.setsockopt = nullptr;
	recording.getsockopt = nullptr;
	KTEST_EXPECT_EQ(sock_common_setsockopt(sk->sk_socket, 1, 1, user_ptr<const void>(0), 4),
			-ENOPROTOOPT);
	KTEST_EXPECT_EQ(sock_common_getsockopt(sk->sk_socket, 1, 1, user_ptr<void>(0),
					       user_ptr<int>(0)),
			-ENOPROTOOPT);
	sk->common.prot = saved;
}

} // namespace kernel
