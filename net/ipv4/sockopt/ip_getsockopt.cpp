// Reading SOL_IP options. Integer answers go back as one byte when the caller gave 1 to 3
// bytes and the value fits, else as min(length, 4) bytes of the int; a negative length is
// refused before anything is read. Names nobody here knows go to the netfilter socket
// options.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/netfilter.h>
#include <uapi/net/socket.h>

#include "sockopt_internal.h"

namespace kernel {

namespace {

// An answer the option gives: an int, or bytes already in place.
struct ip_option_answer {
	int val;
	const void *bytes;	// null: val is the answer
	int bytes_len;
};

int
put_length(user_ptr<int> optlen, int len)
{
	return put_user(len, optlen);
}

int
put_integer_answer(int val, int len, user_ptr<void> optval, user_ptr<int> optlen)
{
	if (len > 0 && len < static_cast<int>(sizeof(int)) && val >= 0 && val <= 255) {
		const u8 byte = static_cast<u8>(val);
		if (put_length(optlen, 1) || copy_to_user(optval, &byte, 1))
			return -EFAULT;
		return 0;
	}
	if (len > static_cast<int>(sizeof(int)))
		len = sizeof(int);
	if (put_length(optlen, len) || copy_to_user(optval, &val, static_cast<size_t>(len)))
		return -EFAULT;
	return 0;
}

int
put_bytes_answer(const void *bytes, int have, int len, user_ptr<void> optval,
		 user_ptr<int> optlen)
{
	if (len > have)
		len = have;
	if (put_length(optlen, len) || copy_to_user(optval, bytes, static_cast<size_t>(len)))
		return -EFAULT;
	return 0;
}

// The socket's options in the user's form, copied while the lock keeps them.
void
read_options(const inet_sock *inet, ip_options_data *copy)
{
	copy->opt = {};
	if (const ip_options_holder *held = inet->options)
		memcpy(copy, &held->opt, sizeof(ip_option_info) + held->opt.optlen);
	if (copy->opt.optlen)
		ip_options_restore(&copy->opt);
}

int
control_flag(const inet_sock *inet, u16 flag)
{
	return (inet->control_flags & flag) != 0;
}

// The answer of name under the socket lock: 0 or -ENOPROTOOPT, -ENOTCONN.
int
get_option_locked(sock *sk, int name, ip_option_answer *answer, ip_options_data *opts)
{
	const inet_sock *inet = inet_sk(sk);
	answer->bytes = nullptr;
	switch (name) {
	case IP_OPTIONS:
		read_options(inet, opts);
		answer->bytes = opts->data;
		answer->bytes_len = opts->opt.optlen;
		return 0;
	case IP_PKTINFO: answer->val = control_flag(inet, IP_CMSG_PKTINFO); return 0;
	case IP_RECVTTL: answer->val = control_flag(inet, IP_CMSG_TTL); return 0;
	case IP_RECVTOS: answer->val = control_flag(inet, IP_CMSG_TOS); return 0;
	case IP_RECVOPTS: answer->val = control_flag(inet, IP_CMSG_RECVOPTS); return 0;
	case IP_RETOPTS: answer->val = control_flag(inet, IP_CMSG_RETOPTS); return 0;
	case IP_PASSSEC: answer->val = control_flag(inet, IP_CMSG_PASSSEC); return 0;
	case IP_RECVORIGDSTADDR: answer->val = control_flag(inet, IP_CMSG_ORIGDSTADDR); return 0;
	case IP_TOS: answer->val = inet->type_of_service; return 0;
	case IP_TTL:
		answer->val = inet->unicast_ttl == -1 ? ip_sock_net(sk)->ipv4.sysctl_ip_default_ttl
						      : inet->unicast_ttl;
		return 0;
	case IP_HDRINCL: answer->val = inet->header_included; return 0;
	case IP_NODEFRAG: answer->val = inet->no_defrag; return 0;
	case IP_RECVERR: answer->val = inet->recv_errors; return 0;
	case IP_MULTICAST_LOOP: answer->val = inet->multicast_loop; return 0;
	case IP_FREEBIND: answer->val = inet->free_bind; return 0;
	case IP_TRANSPARENT: answer->val = inet->transparent_proxy; return 0;
	case IP_MULTICAST_ALL: answer->val = inet->multicast_all; return 0;
	case IP_MTU_DISCOVER: answer->val = inet->pmtu_mode; return 0;
	case IP_MULTICAST_TTL: answer->val = inet->multicast_ttl; return 0;
	case IP_MINTTL: answer->val = inet->ttl_floor; return 0;
	case IP_MTU: {
		const dst *route = sk->dst_cache;
		const unsigned mtu = route ? route->ops->mtu(route) : 0;
		if (!mtu)
			return -ENOTCONN;
		answer->val = static_cast<int>(mtu);
		return 0;
	}
	case IP_UNICAST_IF:
		answer->val = static_cast<int>(cpu_to_be32(static_cast<u32>(inet->unicast_ifindex)));
		return 0;
	case IP_MULTICAST_IF:
		answer->bytes = &inet->multicast_source;
		answer->bytes_len = sizeof inet->multicast_source;
		return 0;
	default:
		// IP_PKTOPTIONS (a stream option) is not built.
		return -ENOPROTOOPT;
	}
}

// The source filters, read from their request head; the socket lock is held.
int
get_filter(sock *sk, int name, user_ptr<void> optval, user_ptr<int> optlen, int len)
{
	if (name == IP_MSFILTER) {
		if (len < static_cast<int>(sizeof(ip_mc_filter)))
			return -EINVAL;
		ip_mc_filter head;
		if (copy_from_user(&head, optval, sizeof head))
			return -EFAULT;
		return sock_mc_get_filter(sk, &head, optval, optlen, len);
	}
	if (len < int(GROUP_FILTER_HEAD))
		return -EINVAL;
	u8 head[int(GROUP_FILTER_HEAD)];
	if (copy_from_user(head, optval, sizeof head))
		return -EFAULT;
	return sock_mc_get_group_filter(sk, head, optval, optlen, len);
}

int
ip_getsockopt_inner(sock *sk, int level, int name, user_ptr<void> optval,
		    user_ptr<int> optlen)
{
	if (level != SOL_IP)
		return -EOPNOTSUPP;
	if (name >= MRT_BASE && name <= MRT_MAX)
		return ipmr_sockopt_get(sk, name, optval, optlen);
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (name == IP_MSFILTER || name == MCAST_MSFILTER) {
		lock_sock(sk);
		const int err = get_filter(sk, name, optval, optlen, len);
		release_sock(sk);
		return err;
	}
	ip_option_answer answer;
	ip_options_data opts;
	lock_sock(sk);
	int err = get_option_locked(sk, name, &answer, &opts);
	// Multicast sources and option bytes are copied out under the lock that keeps them.
	if (!err && answer.bytes)
		err = put_bytes_answer(answer.bytes, answer.bytes_len, len, optval, optlen);
	release_sock(sk);
	if (err || answer.bytes)
		return err;
	return put_integer_answer(answer.val, len, optval, optlen);
}

} // namespace

int
ip_getsockopt(sock *sk, int level, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	int err = ip_getsockopt_inner(sk, level, optname, optval, optlen);
	if (err != -ENOPROTOOPT || optname == IP_PKTOPTIONS ||
	    (optname >= MRT_BASE && optname <= MRT_MAX))
		return err;
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	lock_sock(sk);
	err = nf_getsockopt(sk, NFPROTO_IPV4, optname, optval, &len);
	release_sock(sk);
	if (err >= 0 && put_user(len, optlen))
		return -EFAULT;
	return err;
}

} // namespace kernel
