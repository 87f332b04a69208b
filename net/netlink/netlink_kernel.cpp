// Kernel sockets: creation and release, the standard input loop that splits a buffer into
// requests and acknowledges them, the acknowledgement and error message, notifications,
// and the message header builder.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

// Kernel sockets queue nothing: their input callback takes every buffer.
void
netlink_data_ready(sock *)
{
	printk(KERN_WARNING "WARNING: at net/netlink/af_netlink: data ready on a kernel socket\n");
}

} // namespace

// Every failure before the table is touched releases the socket and yields null, so the caller
// cannot tell a bad unit from lack of memory. Allocation and port insertion come before the table
// lock because both may sleep, while the lock is held with interrupts off.
sock *
__netlink_kernel_create(net_namespace *net, int unit, module *owner,
			const netlink_kernel_config *cfg)
{
	if (unit < 0 || unit >= MAX_LINKS)
		return nullptr;
	socket *sock;
	if (sock_create_lite(AF_NETLINK, SOCK_DGRAM, unit, &sock))
		return nullptr;
	if (__netlink_create(net, sock, cfg ? cfg->cb_mutex : nullptr, unit) < 0) {
		sock_release(sock);
		return nullptr;
	}
	// A protocol gets at least 32 groups, and the bitmap is rounded up to whole words: 33 groups
	// take (33 + 31) / 32 = 2 words, or 8 bytes behind the struct. Zeroed memory means that no
	// group has a listener yet.
	unsigned groups = cfg && cfg->groups >= 32 ? cfg->groups : 32;
	auto *l = static_cast<listeners *>(kzalloc(sizeof(listeners) + (groups + 31) / 32 * sizeof(u32),
						   GFP_KERNEL));
	if (!l) {
		sock_release(sock);
		return nullptr;
	}
	struct sock *sk = sock->sk;
	sk->data_ready = netlink_data_ready;
	netlink_sock *nlk = nlk_sk(sk);
	if (cfg)
		nlk->netlink_rcv = cfg->input;
	if (netlink_insert(sk, 0)) {
		kfree(l);
		sock_release(sock);
		return nullptr;
	}
	nlk->flags |= NETLINK_F_KERNEL_SOCKET;

	unsigned long flags = netlink_table_lock();
	netlink_table *tbl = &nl_table[unit];
	// Only the first kernel socket of a protocol sets up the entry. A later one raises the count
	// and leaves group number, bitmap and callbacks as they are.
	if (!tbl->registered) {
		tbl->groups = groups;
		tbl->listeners = l;
		tbl->cb_mutex = cfg ? cfg->cb_mutex : nullptr;
		tbl->owner = owner;
		if (cfg) {
			tbl->bind = cfg->bind;
			tbl->unbind = cfg->unbind;
			tbl->flags = cfg->flags;
			if (cfg->compare)
				tbl->compare = cfg->compare;
		}
		tbl->registered = 1;
		// The table owns the bitmap now, so the kfree() after the unlock gets null. On a repeated
		// registration l still points to the unused bitmap and is freed there.
		l = nullptr;
	} else {
		tbl->registered++;
	}
	netlink_table_unlock(flags);
	kfree(l);
	return sk;
}

void
netlink_kernel_release(sock *sk)
{
	if (sk && sk->sk_socket)
		sock_release(sk->sk_socket);
}

sk_buff *
netlink_alloc_skb(sock *, unsigned size, u32, gfp_t gfp)
{
	return alloc_skb(size, gfp);
}

// The caller must have sized the buffer for the aligned message, since room is not checked here.
// With len 5 the size is 16 + 5 = 21: nlmsg_len says 21, but 24 bytes are taken from the buffer.
nlmsghdr *
__nlmsg_put(sk_buff *skb, u32 portid, u32 seq, int type, int len, int flags)
{
	int size = nlmsg_msg_size(len);
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb_put(skb, static_cast<unsigned>(NLMSG_ALIGN(size))));
	nlh->nlmsg_type = static_cast<u16>(type);
	nlh->nlmsg_len = static_cast<u32>(size);
	nlh->nlmsg_flags = static_cast<u16>(flags);
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	// The padding is not counted in nlmsg_len but is delivered with the buffer, so it is zeroed
	// rather than left with stale memory. In the example above these are 3 bytes.
	if (NLMSG_ALIGN(size) != static_cast<u32>(size))
		memset(reinterpret_cast<u8 *>(nlmsg_data(nlh)) + len, 0,
		       NLMSG_ALIGN(size) - static_cast<u32>(size));
	return nlh;
}

void
nlmsg_trim(sk_buff *skb, const void *mark)
{
	// The mark is an address inside the buffer's data, and everything from it on is cut off. A
	// null mark leaves the buffer unchanged.
	if (mark)
		skb_trim(skb, static_cast<unsigned>(static_cast<const u8 *>(mark) - skb->data));
}

void
netlink_ack(sk_buff *in_skb, const nlmsghdr *nlh, int err)
{
	// A plain acknowledgement echoes only the request's header, which nlmsgerr already contains;
	// an error echoes the whole request. For a 20-byte request that failed, the payload is 20 + 4
	// = 24 and the reply 40 bytes long; on success it is 36.
	size_t payload = sizeof(nlmsgerr);
	if (err)
		payload += nlmsg_len(nlh);
	sk_buff *skb = alloc_skb(static_cast<unsigned>(nlmsg_total_size(static_cast<int>(payload))),
				 GFP_KERNEL);
	sock *ksk = in_skb->sock;
	// Without memory for the reply, the requester is told through its socket error instead. The
	// lookup took a reference, which has to be dropped again.
	if (!skb) {
		sock *sk = netlink_lookup(ksk->protocol, NETLINK_CB(in_skb)->portid);
		if (sk) {
			sk->err = ENOBUFS;
			sk->error_report(sk);
			sock_put(sk);
		}
		return;
	}
	// The reply carries the request's sequence number, by which the requester matches the two.
	nlmsghdr *rep = __nlmsg_put(skb, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, NLMSG_ERROR,
				    static_cast<int>(payload), 0);
	auto *errmsg = static_cast<nlmsgerr *>(nlmsg_data(rep));
	errmsg->error = err;
	memcpy(&errmsg->msg, nlh, err ? nlh->nlmsg_len : sizeof(*nlh));
	(void)netlink_unicast(ksk, skb, NETLINK_CB(in_skb)->portid, MSG_DONTWAIT);
}

int
netlink_rcv_skb(sk_buff *skb, int (*cb)(sk_buff *skb, nlmsghdr *nlh))
{
	while (skb->len >= nlmsg_total_size(0)) {
		auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
		// A length below the header size must end the loop: a length of 0 would pull nothing and
		// the same message would be seen forever. A length beyond the buffer would let the
		// callback read past its end.
		if (nlh->nlmsg_len < NLMSG_HDRLEN || skb->len < nlh->nlmsg_len)
			return 0;
		int err = 0;
		bool ack = nlh->nlmsg_flags & NLM_F_ACK;
		// Replies and control messages are not handled, only acknowledged when asked.
		if ((nlh->nlmsg_flags & NLM_F_REQUEST) && nlh->nlmsg_type >= NLMSG_MIN_TYPE) {
			err = cb(skb, nlh);
			// The result decides about the reply: -EINTR suppresses even a requested
			// acknowledgement, any other error is sent even if none was requested, and 0 leaves
			// the choice to NLM_F_ACK.
			if (err == -EINTR)
				ack = false;
			else if (err)
				ack = true;
		}
		if (ack)
			netlink_ack(skb, nlh, err);
		u32 msglen = NLMSG_ALIGN(nlh->nlmsg_len);
		// The last message may come without its padding: with 21 bytes left and a length of 21,
		// the aligned 24 is cut back to 21 so that the pull does not exceed the buffer.
		if (msglen > skb->len)
			msglen = skb->len;
		(void)skb_pull(skb, msglen);
	}
	return 0;
}

// Consumes the caller's reference to the buffer on every path, also when there is nobody to
// notify.
int
nlmsg_notify(sock *sk, sk_buff *skb, u32 portid, unsigned group, int report, gfp_t flags)
{
	int err = 0;
	if (!group && !report) {
		kfree_skb(skb);
		return 0;
	}
	if (group) {
		u32 exclude_portid = 0;
		// The broadcast uses up one reference and the unicast below another, hence the extra one.
		// Excluding the requester's port keeps a requester that is also a group member from
		// getting the message twice.
		if (report) {
			skb_get(skb);
			exclude_portid = portid;
		}
		NETLINK_CB(skb)->dst_group = group;
		err = netlink_broadcast(sk, skb, exclude_portid, group, flags);
		if (err > 0)
			err = 0;
	}
	if (report) {
		int err2 = netlink_unicast(sk, skb, portid, MSG_DONTWAIT);
		// A broadcast that found no member (-ESRCH) does not count as a failure when a report is
		// due; the unicast result replaces it. Other broadcast errors are kept.
		if (!err || err == -ESRCH)
			err = err2 > 0 ? 0 : err2;
	}
	return err;
}

} // namespace kernel
