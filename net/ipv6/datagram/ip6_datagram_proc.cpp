// The /proc line of an IPv6 datagram sock. Address words print as the values they hold in
// memory, so the listing reads the same as the little-endian layout it always had.
#include <kernel/fs/seq_file.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/core/sock.h>
#include <uapi/net/ipv6.h>

namespace kernel {

void
ip6_datagram_proc_line(seq_file *m, sock *sk, u16 srcp, u16 destp, int bucket)
{
	const auto *src = reinterpret_cast<const in6_addr *>(sk->common.v6_rcv_saddr);
	const auto *dest = reinterpret_cast<const in6_addr *>(sk->common.v6_daddr);
	seq_printf(m,
		   "%5d: %08X%08X%08X%08X:%04X %08X%08X%08X%08X:%04X "
		   "%02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %d\n",
		   bucket, src->s6_addr32[0], src->s6_addr32[1], src->s6_addr32[2],
		   src->s6_addr32[3], unsigned(srcp), dest->s6_addr32[0], dest->s6_addr32[1],
		   dest->s6_addr32[2], dest->s6_addr32[3], unsigned(destp),
		   unsigned(sk->common.state), unsigned(atomic_read(&sk->wmem_alloc) - 1),
		   unsigned(atomic_read(&sk->rmem_alloc)), 0u, 0ul, 0u, sock_i_uid(sk), 0,
		   sock_i_ino(sk), atomic_read(&sk->common.refcnt), static_cast<void *>(sk),
		   atomic_read(&sk->drops));
}

} // namespace kernel
