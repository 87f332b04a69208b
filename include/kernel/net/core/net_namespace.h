// The network namespace. There is exactly one, init_net, set up at start and never freed;
// subsystems still keep their per-namespace state through pernet_ops blocks, whose init
// runs at once for init_net when they register and whose exit runs when they unregister.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv6/netns_ipv6.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct user_namespace;
struct net_generic_data;
struct net_device;
struct fib_netns;

struct net_namespace {
	atomic_t usage;
	atomic_t passive;
	list_link list;			// on net_namespace_list
	list_link exit_list;		// on the list handed to exit operations
	user_namespace *user_ns;	// the owner: the initial user namespace
	unsigned proc_inum;
	void *proc_net;
	sysctl_set sysctls;
	int dev_base_seq;
	struct {
		sysctl_registration *sysctl_header;
		int somaxconn;
	} core;
	void *mib;			// the statistics blocks (their owners fill it)
	netns_ipv4 ipv4;
	net_generic_data *gen;
	net_device *loopback_dev;	// null until the loopback device registers
	// The device registry (RTNL for changes; packet paths read the list and hashes in an RCU
	// read section): the device list, the name and index hashes (256 buckets each), the last
	// index handed out, unregistrations not yet released.
	list_link dev_base_head GUARDED_BY(rtnl_mutex);
	hlist_head *dev_name_head;
	hlist_head *dev_index_head;
	int ifindex GUARDED_BY(rtnl_mutex);
	unsigned dev_unreg_count GUARDED_BY(rtnl_mutex);
	fib_netns *fib;			// IPv4 routing tables and rules (ip_fib.h)
	netns_ipv6 ipv6;
	xfrm_net xfrm;			// IPsec tables and settings (xfrm.h)
};

extern net_namespace init_net;
extern list_link net_namespace_list;
extern mutex net_mutex;

struct pernet_ops {
	list_link list;
	int (*init)(net_namespace *net);
	void (*exit)(net_namespace *net);
	void (*exit_batch)(list_link *net_exit_list);
	unsigned *id;		// receives the generic-data identifier, or null
	size_t size;		// bytes of zeroed per-namespace data, 0 for none
};

// Generic per-namespace data: slot id - 1 holds the data of the block with identifier id.
struct net_generic_data {
	unsigned len;
	rcu_head rcu;
	void *ptr[];
};
constexpr unsigned INITIAL_NET_GEN_PTRS = 13;

// 0 or a negative error; on an error nothing of the block is left.
[[nodiscard]] int register_pernet_subsys(pernet_ops *ops);
[[nodiscard]] int register_pernet_device(pernet_ops *ops);
void unregister_pernet_subsys(pernet_ops *ops);
void unregister_pernet_device(pernet_ops *ops);

// Panics: id was never handed out.
[[noreturn]] void net_generic_bad_id(unsigned id);

// The data of identifier id (handed out by the registration) in net. In line: route and
// socket lookups ask for it on every packet.
[[nodiscard]] inline void *
net_generic(const net_namespace *net, unsigned id)
{
	const net_generic_data *gen = __atomic_load_n(&net->gen, __ATOMIC_ACQUIRE);
	if (id == 0 || id > gen->len)
		net_generic_bad_id(id);
	return gen->ptr[id - 1];
}

// The namespace of a descriptor: always -EINVAL, there are no others.
[[nodiscard]] net_namespace *get_net_ns_by_fd(int fd);
// The namespace of the task pid, a usage reference taken; ERR_PTR(-ESRCH) when none.
[[nodiscard]] net_namespace *get_net_ns_by_pid(int pid);

inline net_namespace *
get_net(net_namespace *net)
{
	atomic_inc(&net->usage);
	return net;
}

inline void
put_net(net_namespace *net)
{
	atomic_sub_return(1, &net->usage);	// init_net's own unit keeps it above 0
}

// /proc/sys/net: tables in a namespace's set, and their removal.
[[nodiscard]] sysctl_registration *register_net_sysctl(net_namespace *net, const char *path,
						      const sysctl_table *table);
void unregister_net_sysctl_table(sysctl_registration *header);
// The mode a caller gets for a per-namespace entry.
[[nodiscard]] int net_sysctl_permissions(sysctl_registration *header, const sysctl_table *table);
// Registers the empty "net" directory and the per-namespace root; the socket layer's start
// calls it first. 0 or -ENOMEM.
[[nodiscard]] int net_sysctl_root_init();

// The "net/core" settings.
extern int sysctl_wmem_max;
extern int sysctl_rmem_max;
extern int sysctl_wmem_default;
extern int sysctl_rmem_default;
extern int sysctl_dev_weight;
extern int netdev_max_backlog;
extern int netdev_tstamp_prequeue;
extern int net_msg_cost;
extern int net_msg_burst;
extern int sysctl_optmem_max;
extern int sysctl_net_busy_poll;
extern int sysctl_net_busy_read;
extern int netdev_budget;
extern int net_msg_warn;
constexpr int SOCK_MIN_SNDBUF = 4480;
constexpr int SOCK_MIN_RCVBUF = 2240;

// Keyed hashes of the connection 4-tuple, addresses and ports in network order.
[[nodiscard]] u32 secure_tcpv4_sequence_number(u32 saddr, u32 daddr, u16 sport, u16 dport);
[[nodiscard]] u32 secure_ipv4_port_ephemeral(u32 saddr, u32 daddr, u16 dport);
[[nodiscard]] u32 secure_tcpv6_sequence_number(const u32 *saddr, const u32 *daddr, u16 sport,
					       u16 dport);
[[nodiscard]] u32 secure_ipv6_port_ephemeral(const u32 *saddr, const u32 *daddr, u16 dport);

} // namespace kernel
