// Addresses of netlink sockets: bind (port id and groups 1 to 32), connect (the default
// destination), getname, and the options of level SOL_NETLINK (membership of any group,
// packet information, broadcast errors, no overrun errors).
#include <kernel/errno.h>
#include <kernel/net/core/socket.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/hweight.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

void
netlink_undo_bind(int groups, u32 mask, netlink_sock *nlk)
{
	if (!nlk->netlink_unbind)
		return;
	for (int group = 0; group < groups; group++) {
		if (mask >> group & 1)
			nlk->netlink_unbind(group + 1);
	}
}

u32
netlink_group_mask(u32 group)
{
	return group ? 1u << (group - 1) : 0;
}

// The lowest set bit of the mask as a group number from 1; 0 for none.
u32
netlink_lowest_group(u32 mask)
{
	return mask ? static_cast<u32>(__builtin_ctz(mask)) + 1 : 0;
}

// The join or leave of one group (from 1) under the table lock.
void
netlink_set_group_locked(netlink_sock *nlk, unsigned group, bool join)
{
	u32 bit = 1u << ((group - 1) % 32);
	u32 *word = &nlk->groups[(group - 1) / 32];
	bool member = *word & bit;
	if (member == join)
		return;
	*word ^= bit;
	netlink_update_subscriptions_locked(&nlk->sk, nlk->subscriptions + (join ? 1 : -1));
	netlink_update_listeners_locked(&nlk->sk);
}

} // namespace

int
netlink_bind(socket *sock, sockaddr *addr, int addr_len)
{
	struct sock *sk = sock->sk;
	netlink_sock *nlk = nlk_sk(sk);
	auto *nladdr = reinterpret_cast<sockaddr_nl *>(addr);
	if (addr_len < static_cast<int>(sizeof(sockaddr_nl)) || nladdr->nl_family != AF_NETLINK)
		return -EINVAL;
	u32 groups = nladdr->nl_groups;
	if (groups) {
		if (!netlink_allowed(sock, NL_CFG_F_NONROOT_RECV))
			return -EPERM;
		int err = netlink_realloc_groups(sk);
		if (err)
			return err;
	}
	if (nlk->portid && nladdr->nl_pid != nlk->portid)
		return -EINVAL;

	if (nlk->netlink_bind && groups) {
		int limit = nlk->ngroups < 32 ? static_cast<int>(nlk->ngroups) : 32;
		for (int group = 0; group < limit; group++) {
			if (!(groups >> group & 1))
				continue;
			int err = nlk->netlink_bind(group + 1);
			if (err) {
				netlink_undo_bind(group, groups, nlk);
				return err;
			}
		}
	}

	if (!nlk->portid) {
		int err = nladdr->nl_pid ? netlink_insert(sk, nladdr->nl_pid) : netlink_autobind(sock);
		if (err) {
			netlink_undo_bind(static_cast<int>(nlk->ngroups < 32 ? nlk->ngroups : 32),
					  groups, nlk);
			return err;
		}
	}

	if (!groups && (!nlk->groups || !nlk->groups[0]))
		return 0;
	unsigned long flags = netlink_table_lock();
	unsigned now = nlk->subscriptions + __sw_hweight32(groups) - __sw_hweight32(nlk->groups[0]);
	netlink_update_subscriptions_locked(sk, now);
	nlk->groups[0] = groups;
	netlink_update_listeners_locked(sk);
	netlink_table_unlock(flags);
	return 0;
}

int
netlink_connect(socket *sock, sockaddr *addr, int addr_len, int)
{
	struct sock *sk = sock->sk;
	netlink_sock *nlk = nlk_sk(sk);
	auto *nladdr = reinterpret_cast<sockaddr_nl *>(addr);
	if (addr_len < static_cast<int>(sizeof(addr->sa_family)))
		return -EINVAL;
	if (addr->sa_family == AF_UNSPEC) {
		sk->common.state = 0;
		nlk->dst_portid = 0;
		nlk->dst_group = 0;
		return 0;
	}
	if (addr->sa_family != AF_NETLINK)
		return -EINVAL;
	// The port id and the groups must have been supplied, not read past the address.
	if (addr_len < static_cast<int>(sizeof(sockaddr_nl)))
		return -EINVAL;
	if ((nladdr->nl_groups || nladdr->nl_pid) &&
	    !netlink_allowed(sock, NL_CFG_F_NONROOT_SEND))
		return -EPERM;
	if (!nlk->portid) {
		int err = netlink_autobind(sock);
		if (err)
			return err;
	}
	sk->common.state = 1;
	nlk->dst_portid = nladdr->nl_pid;
	nlk->dst_group = netlink_lowest_group(nladdr->nl_groups);
	return 0;
}

int
netlink_getname(socket *sock, sockaddr *addr, int *addr_len, int peer)
{
	netlink_sock *nlk = nlk_sk(sock->sk);
	auto *nladdr = reinterpret_cast<sockaddr_nl *>(addr);
	nladdr->nl_family = AF_NETLINK;
	nladdr->nl_pad = 0;
	*addr_len = sizeof(sockaddr_nl);
	if (peer) {
		nladdr->nl_pid = nlk->dst_portid;
		nladdr->nl_groups = netlink_group_mask(nlk->dst_group);
	} else {
		nladdr->nl_pid = nlk->portid;
		nladdr->nl_groups = nlk->groups ? nlk->groups[0] : 0;
	}
	return 0;
}

int
netlink_setsockopt(socket *sock, int level, int optname, user_ptr<const void> optval,
		   unsigned optlen)
{
	struct sock *sk = sock->sk;
	netlink_sock *nlk = nlk_sk(sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	unsigned val = 0;
	if (optlen >= sizeof(int) && copy_from_user(&val, optval, sizeof(val)))
		return -EFAULT;

	auto set_flag = [&](u32 flag) {
		if (val)
			nlk->flags |= flag;
		else
			nlk->flags &= ~flag;
	};
	switch (optname) {
	case NETLINK_PKTINFO:
		set_flag(NETLINK_F_RECV_PKTINFO);
		return 0;
	case NETLINK_BROADCAST_ERROR:
		set_flag(NETLINK_F_BROADCAST_SEND_ERROR);
		return 0;
	case NETLINK_NO_ENOBUFS:
		set_flag(NETLINK_F_RECV_NO_ENOBUFS);
		if (val) {
			__atomic_and_fetch(&nlk->state, ~(1ul << NETLINK_S_CONGESTED), __ATOMIC_SEQ_CST);
			wake_up_interruptible(&nlk->wait);
		}
		return 0;
	case NETLINK_ADD_MEMBERSHIP:
	case NETLINK_DROP_MEMBERSHIP: {
		if (!netlink_allowed(sock, NL_CFG_F_NONROOT_RECV))
			return -EPERM;
		int err = netlink_realloc_groups(sk);
		if (err)
			return err;
		if (!val || val - 1 >= nlk->ngroups)
			return -EINVAL;
		bool join = optname == NETLINK_ADD_MEMBERSHIP;
		if (join && nlk->netlink_bind) {
			err = nlk->netlink_bind(static_cast<int>(val));
			if (err)
				return err;
		}
		unsigned long flags = netlink_table_lock();
		netlink_set_group_locked(nlk, val, join);
		netlink_table_unlock(flags);
		if (!join && nlk->netlink_unbind)
			nlk->netlink_unbind(static_cast<int>(val));
		return 0;
	}
	default:
		return -ENOPROTOOPT;
	}
}

int
netlink_getsockopt(socket *sock, int level, int optname, user_ptr<void> optval,
		   user_ptr<int> optlen)
{
	netlink_sock *nlk = nlk_sk(sock->sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	u32 flag;
	switch (optname) {
	case NETLINK_PKTINFO:
		flag = NETLINK_F_RECV_PKTINFO;
		break;
	case NETLINK_BROADCAST_ERROR:
		flag = NETLINK_F_BROADCAST_SEND_ERROR;
		break;
	case NETLINK_NO_ENOBUFS:
		flag = NETLINK_F_RECV_NO_ENOBUFS;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (len < static_cast<int>(sizeof(int)))
		return -EINVAL;
	int val = (nlk->flags & flag) ? 1 : 0;
	len = sizeof(int);
	if (put_user(len, optlen) || copy_to_user(optval, &val, sizeof(val)))
		return -EFAULT;
	return 0;
}

} // namespace kernel
