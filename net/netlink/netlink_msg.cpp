// The send and receive calls of netlink sockets. A send without address or connected
// destination goes to port 0, the protocol's kernel socket; a receive of a socket with a
// running dump runs the dump's next step once the socket has room again.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/task_state.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

// A large unicast message takes its area from vmalloc: no multi-page contiguous block is
// needed for it.
sk_buff *
netlink_send_buffer(sock *sk, unsigned len, u32 dst_portid, u32 dst_group)
{
	// NLMSG_GOODSIZE itself still counts as small; one byte more goes to vmalloc, unless the
	// message is for a group.
	if (len <= NLMSG_GOODSIZE || dst_group)
		return netlink_alloc_skb(sk, len, dst_portid, GFP_KERNEL);
	return alloc_skb_vmalloc(len);
}

} // namespace

int
netlink_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len)
{
	sock_iocb *siocb = kiocb_to_siocb(iocb);
	struct sock *sk = sock->sk;
	netlink_sock *nlk = nlk_sk(sk);
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	// Stands in when the request block brings no record of its own. It has to live until
	// scm_destroy() at the end of the function.
	scm_record tmp_scm;
	if (!siocb->scm)
		siocb->scm = &tmp_scm;
	scm_record *scm = siocb->scm;
	int err = scm_send(sock, msg, scm);
	if (err < 0)
		return err;
	// An invalid uid after scm_send() means that no credentials were supplied, so the caller's own
	// are filled in.
	if (scm->creds.uid == SCM_INVALID_ID) {
		const cred *c = current_cred();
		scm->creds.pid = task_tgid_vnr(get_current());
		scm->creds.uid = c->uid;
		scm->creds.gid = c->gid;
	}

	u32 dst_portid;
	u32 dst_group;
	u32 cb_flags = 0;
	if (msg->msg_namelen) {
		auto *addr = static_cast<sockaddr_nl *>(msg->msg_name);
		err = -EINVAL;
		if (msg->msg_namelen < static_cast<int>(sizeof(sockaddr_nl)) ||
		    addr->nl_family != AF_NETLINK)
			goto out;
		dst_portid = addr->nl_pid;
		// Only the lowest group of the mask is addressed: nl_groups 6 (bits 1 and 2) gives ctz 1
		// and so group 2, and group 3 is ignored. Group numbers start at 1, which leaves 0 to mean
		// no group.
		dst_group = addr->nl_groups ? static_cast<u32>(__builtin_ctz(addr->nl_groups)) + 1
					    : 0;
		err = -EPERM;
		// Port 0 without a group is open to everyone. Another port or a group needs either the
		// protocol's NL_CFG_F_NONROOT_SEND flag or the capability.
		if ((dst_group || dst_portid) && !netlink_allowed(sock, NL_CFG_F_NONROOT_SEND))
			goto out;
		// Remembered in the buffer for netlink_ns_capable(), which accepts a destination named in
		// the send in place of the opener's capability.
		cb_flags |= NETLINK_SKB_DST;
	} else {
		dst_portid = nlk->dst_portid;
		dst_group = nlk->dst_group;
	}

	// The sender needs a port before the message leaves, because the receiver answers to
	// parms->portid.
	if (!nlk->portid) {
		err = netlink_autobind(sock);
		if (err)
			goto out;
	}

	err = -EMSGSIZE;
	// 32 bytes of the send buffer stay reserved: with 4096 bytes, a message of 4064 passes and one
	// of 4065 is refused.
	if (len > static_cast<size_t>(sk_sndbuf_unlocked(sk) - 32))
		goto out;
	{
		err = -ENOBUFS;
		sk_buff *skb = netlink_send_buffer(sk, static_cast<unsigned>(len), dst_portid,
						   dst_group);
		if (!skb)
			goto out;
		netlink_skb_parms *parms = NETLINK_CB(skb);
		*parms = {};
		parms->portid = nlk->portid;
		parms->dst_group = dst_group;
		parms->creds = {static_cast<u32>(scm->creds.pid), scm->creds.uid, scm->creds.gid};
		parms->flags = cb_flags;
		if (memcpy_fromiovec(skb_put(skb, static_cast<unsigned>(len)), msg->msg_iov, len)) {
			kfree_skb(skb);
			err = -EFAULT;
			goto out;
		}
		// The broadcast consumes a reference, so one more is taken for the unicast that follows.
		// The broadcast leaves out dst_portid, which the unicast serves. Its result is dropped;
		// the caller sees only that of the unicast.
		if (dst_group) {
			skb_get(skb);
			(void)netlink_broadcast(sk, skb, dst_portid, dst_group, GFP_KERNEL);
		}
		err = netlink_unicast(sk, skb, dst_portid, msg->msg_flags & MSG_DONTWAIT);
	}
// From scm_send() on, every exit has to pass here so that the record's contents are released.
out:
	scm_destroy(scm);
	return err;
}

int
netlink_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len, int flags)
{
	sock_iocb *siocb = kiocb_to_siocb(iocb);
	struct sock *sk = sock->sk;
	netlink_sock *nlk = nlk_sk(sk);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;

	int err = 0;
	sk_buff *skb = skb_recv_datagram(sk, static_cast<unsigned>(flags),
					 flags & MSG_DONTWAIT, &err);
	if (!skb) {
		netlink_rcv_wake(sk);
		return err;
	}
	size_t data_skb_len = skb->len;
	size_t copied = data_skb_len;

	// Remembers the largest buffer this reader has offered, capped at NETLINK_MAX_RECV_SIZE, since
	// the parts of a dump are sized by it. It never goes down, so one large receive affects all
	// later parts.
	if (len > NETLINK_MAX_RECV_SIZE)
		nlk->max_recvmsg_len = NETLINK_MAX_RECV_SIZE;
	else if (len > nlk->max_recvmsg_len)
		nlk->max_recvmsg_len = static_cast<u32>(len);

	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, static_cast<int>(copied));

	if (msg->msg_name) {
		auto *addr = static_cast<sockaddr_nl *>(msg->msg_name);
		u32 group = NETLINK_CB(skb)->dst_group;
		addr->nl_family = AF_NETLINK;
		addr->nl_pad = 0;
		addr->nl_pid = NETLINK_CB(skb)->portid;
		// The address can express only groups 1 to 32 as a mask: group 3 becomes 4, while group 33
		// becomes 0. The packet info below carries the plain number and has no such limit.
		addr->nl_groups = group && group <= 32 ? 1u << (group - 1) : 0;
		msg->msg_namelen = sizeof(*addr);
	}
	if (nlk->flags & NETLINK_F_RECV_PKTINFO) {
		nl_pktinfo info = {NETLINK_CB(skb)->dst_group};
		(void)put_cmsg(msg, SOL_NETLINK, NETLINK_PKTINFO, sizeof(info), &info);
	}

	scm_record tmp_scm = {};
	if (!siocb->scm)
		siocb->scm = &tmp_scm;
	scm_record *scm = siocb->scm;
	scm->creds = {static_cast<s32>(NETLINK_CB(skb)->creds.pid), NETLINK_CB(skb)->creds.uid,
		      NETLINK_CB(skb)->creds.gid};
	// With MSG_TRUNC the caller learns the full length although only len bytes were copied: a
	// 3904-byte message read into 1024 bytes returns 3904.
	if (flags & MSG_TRUNC)
		copied = data_skb_len;
	skb_free_datagram(sk, skb);

	// This has to follow skb_free_datagram(), which takes the message just read off rmem_alloc.
	// The next part is produced only when at most half of the receive buffer is in use.
	if (nlk->cb_running && atomic_read(&sk->rmem_alloc) <= sk_rcvbuf_unlocked(sk) / 2) {
		int ret = netlink_dump(sk);
		// A failing dump step is left as the socket's error, so the data already copied are still
		// returned by this call.
		if (ret) {
			sk->err = -ret;
			sk->error_report(sk);
		}
	}
	scm_recv(sock, msg, scm, flags);
	netlink_rcv_wake(sk);
	return err ? err : static_cast<int>(copied);
}

} // namespace kernel
