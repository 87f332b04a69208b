// The two 256-slot tables by next-header value: upper-layer and extension-header handlers,
// and offloads. Readers are the receive softirq, without locks; a slot changes only by
// compare-and-swap, and a removal waits a grace period so no reader still runs the old one.
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <lib/atomic.h>

namespace kernel {

const inet6_protocol *inet6_protos[256];
const inet_offload *inet6_offloads[256];

namespace {

template <typename T>
int
slot_install(const T **table, const T *record, u8 slot)
{
	const T *expected = nullptr;
	return cmpxchg(&table[slot], expected, record) ? -1 : 0;
}

template <typename T>
int
slot_clear(const T **table, const T *record, u8 slot)
{
	const T *none = nullptr;
	const int ret = cmpxchg(&table[slot], record, none) == record ? 0 : -1;
	synchronize_net();
	return ret;
}

} // namespace

int
inet6_add_protocol(const inet6_protocol *prot, u8 protocol)
{
	return slot_install(inet6_protos, prot, protocol);
}

int
inet6_del_protocol(const inet6_protocol *prot, u8 protocol)
{
	return slot_clear(inet6_protos, prot, protocol);
}

int
inet6_add_offload(const inet_offload *prot, u8 protocol)
{
	return slot_install(inet6_offloads, prot, protocol);
}

int
inet6_del_offload(const inet_offload *prot, u8 protocol)
{
	return slot_clear(inet6_offloads, prot, protocol);
}

} // namespace kernel
