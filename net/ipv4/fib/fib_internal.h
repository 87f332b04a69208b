// What the files of the routing tables share beyond ip_fib.h: the global hashes of route
// information and the lock that guards them.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <lib/list.h>

namespace kernel {

constexpr unsigned FIB_DEVICE_HASH_SIZE = 256;

// The attribute and preferred-source hashes (size chains each, 0 until the first record)
// and the device hash of nexthops. info_lock, bottom halves off.
struct fib_info_hashes {
	hlist_head *info;
	hlist_head *source;
	unsigned size;
	unsigned count;			// fib_info records alive or waiting for their free
	hlist_head device[FIB_DEVICE_HASH_SIZE];
	spinlock info_lock;
	spinlock multipath_lock;	// nexthop and record power
};
extern fib_info_hashes fib_hashes;

// Holds lock with bottom halves off, for the locks that lookups in softirq context take too.
class fib_bh_lock_guard {
public:
	explicit fib_bh_lock_guard(spinlock *lock) : lock_(lock)
	{
		local_bh_disable();
		spin_lock(lock_);
	}
	~fib_bh_lock_guard()
	{
		spin_unlock(lock_);
		local_bh_enable();
	}
	fib_bh_lock_guard(const fib_bh_lock_guard &) = delete;
	fib_bh_lock_guard &operator=(const fib_bh_lock_guard &) = delete;

private:
	spinlock *lock_;
};

class fib_info_lock_guard : public fib_bh_lock_guard {
public:
	fib_info_lock_guard() : fib_bh_lock_guard(&fib_hashes.info_lock) {}
};

// Per-namespace parts of the set-up: 0 or a negative error.
[[nodiscard]] int fib_lookup_nl_init(net_namespace *net);
void fib_lookup_nl_exit(net_namespace *net);
[[nodiscard]] int fib_route_proc_init(net_namespace *net);
void fib_route_proc_exit(net_namespace *net);
// Boot: the route message handlers, and the device and address notifiers.
void fib_netlink_register();
[[nodiscard]] int fib_notifiers_register();

inline unsigned
fib_device_hash(int ifindex)
{
	const u32 i = u32(ifindex);
	return (i ^ i >> 8 ^ i >> 16) & (FIB_DEVICE_HASH_SIZE - 1);
}

inline unsigned
fib_source_hash(u32 address)
{
	return (address ^ address >> 7 ^ address >> 14) & (fib_hashes.size - 1);
}

} // namespace kernel
