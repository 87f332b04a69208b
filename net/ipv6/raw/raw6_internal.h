// What the files of raw IPv6 sockets share.
#pragma once

#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/types.h>

namespace kernel {

struct kiocb;
struct msghdr;

// A raw IPv6 sock; the IPv6 part ends it, as every INET6 sock.
struct raw6_sock {
	inet_sock inet;
	u32 checksum : 1;	// the kernel fills (and checks) the checksum at offset
	u32 : 31;
	int offset;		// bytes from the start of the payload
	u32 filter[8];		// bit (type & 31) of word (type >> 5): ICMPv6 type blocked
	ipv6_sock_state ipv6;
};

inline raw6_sock *
raw6_sk(const sock *sk)
{
	return reinterpret_cast<raw6_sock *>(const_cast<sock *>(sk));
}

int raw6_send_message(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
int raw6_receive_message(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
			 int *addr_len);
int raw6_queue_datagram(sock *sk, sk_buff *skb);
// /proc/net/raw6 for every namespace: 0 or the registration's error.
[[nodiscard]] int raw6_listing_init();
void raw6_listing_exit();

} // namespace kernel
