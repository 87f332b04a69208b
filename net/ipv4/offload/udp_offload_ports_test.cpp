// Registering and removing UDP encapsulation ports: the newest registration of a port wins,
// one without a receive-merge callback is never found, removal takes exactly the entry named,
// and removing one that is not registered changes nothing.
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/udp/udp_offload.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

sk_buff **
no_merge(sk_buff **, sk_buff *)
{
	return nullptr;
}

} // namespace

KTEST(udp_offload, ports_are_registered_and_removed_by_entry)
{
	udp_port_offload first = {cpu_to_be16(4789), 0, nullptr, no_merge, nullptr};
	udp_port_offload second = {cpu_to_be16(4789), 0, nullptr, no_merge, nullptr};
	udp_port_offload silent = {cpu_to_be16(6081), 0, nullptr, nullptr, nullptr};
	KTEST_ASSERT(udp_add_offload(&first) == 0);
	KTEST_EXPECT_EQ(udp_add_offload(&second), 0);
	KTEST_EXPECT_EQ(udp_add_offload(&silent), 0);
	rcu_read_lock();
	KTEST_EXPECT(udp_offload_find(cpu_to_be16(4789)) == &second);
	KTEST_EXPECT(udp_offload_find(cpu_to_be16(6081)) == nullptr);
	KTEST_EXPECT(udp_offload_find(cpu_to_be16(4790)) == nullptr);
	rcu_read_unlock();
	udp_del_offload(&second);
	rcu_read_lock();
	KTEST_EXPECT(udp_offload_find(cpu_to_be16(4789)) == &first);
	rcu_read_unlock();
	udp_del_offload(&second);	// warns, and first stays
	rcu_read_lock();
	KTEST_EXPECT(udp_offload_find(cpu_to_be16(4789)) == &first);
	rcu_read_unlock();
	udp_del_offload(&first);
	udp_del_offload(&silent);
	rcu_read_lock();
	KTEST_EXPECT(udp_offload_find(cpu_to_be16(4789)) == nullptr);
	rcu_read_unlock();
	synchronize_rcu();
}

} // namespace kernel
