// Peer records: one per address, counted, so that a fuzzer sees a reference the code under
// test takes and never drops (or drops twice) as a leak or an abort.
#include <kernel/net/inet/inetpeer.h>

#include <cstdlib>

#include "fuzz.h"

namespace {

constexpr int peer_slots = 16;
kernel::inet_peer peers[peer_slots];
int used;

} // namespace

namespace fuzz {

int
peer_references()
{
	int sum = 0;
	for (int i = 0; i < used; i++)
		sum += kernel::atomic_read(&peers[i].refcnt);
	return sum;
}

} // namespace fuzz

namespace kernel {

inet_peer_base *
inet_peer_base_ipv4(const net_namespace *)
{
	static inet_peer_base base;
	return &base;
}

inet_peer *
inet_getpeer(inet_peer_base *, const inetpeer_addr *addr, int create)
{
	for (int i = 0; i < used; i++) {
		if (peers[i].daddr.a[0] == addr->a[0]) {
			atomic_inc(&peers[i].refcnt);
			return &peers[i];
		}
	}
	if (!create || used == peer_slots)
		return nullptr;
	inet_peer *peer = &peers[used++];
	peer->daddr = *addr;
	atomic_set(&peer->rid, 0);
	atomic_set(&peer->refcnt, 1);
	return peer;
}

void
inet_putpeer(inet_peer *peer)
{
	if (atomic_sub_return(1, &peer->refcnt) < 0)
		std::abort();
}

} // namespace kernel
