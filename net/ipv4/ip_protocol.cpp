// The two 256-entry tables through which IPv4 reaches its upper layers: the protocol
// handlers and the offloads. Readers are the receive softirq, without locks; a slot changes
// only by compare-and-swap (empty to record, record to empty), and a removal waits a grace
// period so that no receive path still runs the old record.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/printk/printk.h>
#include <lib/atomic.h>
#include <lib/compiler.h>

namespace kernel {

const inet_protocol *inet_protocol_table[IPPROTO_MAX];
const inet_offload *inet_offload_table[IPPROTO_MAX];

namespace {

template <typename T>
int
slot_install(const T **table, const T *record, unsigned protocol)
{
	const T *expected = nullptr;
	return cmpxchg(&table[protocol % IPPROTO_MAX], expected, record) ? -1 : 0;
}

template <typename T>
int
slot_clear(const T **table, const T *record, unsigned protocol)
{
	const T *none = nullptr;
	const int ret = cmpxchg(&table[protocol % IPPROTO_MAX], record, none) == record ? 0 : -1;
	synchronize_net();
	return ret;
}

} // namespace

int
inet_add_protocol(const inet_protocol *prot, unsigned protocol)
{
	if (!(prot->flags & INET_PROTO_NETNS_OK)) {
		printk(KERN_ERR "Protocol %u is not namespace aware, cannot register.\n",
		       protocol % IPPROTO_MAX);
		return -EINVAL;
	}
	return slot_install(inet_protocol_table, prot, protocol);
}

int
inet_del_protocol(const inet_protocol *prot, unsigned protocol)
{
	return slot_clear(inet_protocol_table, prot, protocol);
}

__init int
inet_add_offload(const inet_offload *prot, unsigned protocol)
{
	return slot_install(inet_offload_table, prot, protocol);
}

int
inet_del_offload(const inet_offload *prot, unsigned protocol)
{
	return slot_clear(inet_offload_table, prot, protocol);
}

} // namespace kernel
