// Small services every family's sock shares: the capability tests that also ask the
// socket's opener, the multicast loop-back decision, the early-demux destructor, the
// release of a kernel sock, and the socket slots that forward options and receives to the
// sock's protocol.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/bug.h>
#include <uapi/net/socket.h>
#include <uapi/net/tcp.h>

namespace kernel {

bool
sk_ns_capable(const sock *sk, user_namespace *ns, int cap)
{
	// A descriptor passed to a less privileged program must not lend it the opener's
	// rights, nor the other way round: both must hold the capability.
	const socket *so = sk->sk_socket;
	const file *f = so ? so->sk_file : nullptr;
	return f && f->opener && cap_has_capability(f->opener, ns, cap, false) == 0 &&
	       ns_capable(ns, cap);
}

bool
sk_capable(const sock *sk, int cap)
{
	return sk_ns_capable(sk, &init_user_ns, cap);
}

bool
sk_net_capable(const sock *sk, int cap)
{
	// Every sock lives in the one network namespace.
	return sk_ns_capable(sk, init_net.user_ns, cap);
}

bool
sk_mc_loop(const sock *sk)
{
	if (dev_xmit_recursing())
		return false;
	if (!sk)
		return true;
	switch (sk->common.family) {
	case AF_INET:
	case AF_INET6:
		// No option changes a family's multicast loop-back from its default, on.
		return true;
	default:
		warn_slowpath_null("net/core/sock", __LINE__);
		return true;
	}
}

void
sock_edemux(sk_buff *skb)
{
	sock *sk = skb->sock;
	if (sk->common.state == TCP_TIME_WAIT)
		inet_twsk_put(inet_twsk(sk));
	else
		sock_put(sk);
}

void
sk_release_kernel(sock *sk)
{
	if (!sk || !sk->sk_socket)
		return;
	sock_hold(sk);
	sock_release(sk->sk_socket);
	sock_put(sk);
}

int
sock_common_setsockopt(socket *so, int level, int optname, user_ptr<const void> optval,
		       unsigned optlen)
{
	sock *sk = so->sk;
	if (!sk->common.prot->setsockopt)
		return -ENOPROTOOPT;
	return sk->common.prot->setsockopt(
		sk, level, optname, reinterpret_cast<void *>(optval.unsafe_address()), optlen);
}

int
sock_common_getsockopt(socket *so, int level, int optname, user_ptr<void> optval,
		       user_ptr<int> optlen)
{
	sock *sk = so->sk;
	if (!sk->common.prot->getsockopt)
		return -ENOPROTOOPT;
	return sk->common.prot->getsockopt(sk, level, optname,
					   reinterpret_cast<void *>(optval.unsafe_address()),
					   reinterpret_cast<int *>(optlen.unsafe_address()));
}

int
sock_common_recvmsg(kiocb *iocb, socket *so, msghdr *msg, size_t size, int flags)
{
	sock *sk = so->sk;
	int addr_len = 0;
	const int err = sk->common.prot->recvmsg(iocb, sk, msg, size, flags & MSG_DONTWAIT,
						 flags & ~static_cast<int>(MSG_DONTWAIT), &addr_len);
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}

} // namespace kernel
