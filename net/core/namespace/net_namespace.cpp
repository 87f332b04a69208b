// The single network namespace and the per-namespace operation blocks. A block registered
// runs at once for init_net (there will never be another namespace to run it for); its
// generic data lives in init_net's array, which grows when an identifier does not fit.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/idr.h>
#include <lib/string.h>

namespace kernel {

// Constant-initialised: the IPv4 settings carry their defaults as initialisers, and nothing
// runs constructors of globals here.
constinit net_namespace init_net{};
// An empty list is a head linked to itself; writing that as the initialiser makes it usable
// without any start-up code.
list_link net_namespace_list = {&net_namespace_list, &net_namespace_list};
// Held across a whole registration or removal, it guards the identifiers, max_generic_ids and the
// replacement of the generic array.
mutex net_mutex = MUTEX_INITIALIZER(net_mutex);

namespace {

ida net_generic_ids;
bool net_generic_ids_ready;
// The length given to the next array. pernet_ops_get_id raises it to the new identifier before any
// data is stored, so an array allocated afterwards has room for that identifier.
unsigned max_generic_ids = INITIAL_NET_GEN_PTRS;

// Sets the allocator up on first use; the flag is plain because the caller already holds
// net_mutex.
ida *
generic_ids()
{
	if (!net_generic_ids_ready) {
		ida_init(&net_generic_ids);
		net_generic_ids_ready = true;
	}
	return &net_generic_ids;
}

net_generic_data *
net_generic_alloc(unsigned len)
{
	auto *gen = static_cast<net_generic_data *>(
		kzalloc(sizeof(net_generic_data) + len * sizeof(void *), GFP_KERNEL));
	if (gen)
		gen->len = len;
	return gen;
}

void
net_generic_free_rcu(rcu_head *head)
{
	kfree(container_of(head, net_generic_data, rcu));
}

int
net_assign_generic(net_namespace *net, unsigned id, void *data)
{
	lock_assert_held(&net_mutex);
	if (id == 0)
		panic("net_assign_generic: identifier 0");
	net_generic_data *old = net->gen;
	// Identifiers start at 1 and use slot id - 1, so an array of length 8 takes identifier 8 but
	// must be replaced for 9.
	if (old->len < id) {
		net_generic_data *ng = net_generic_alloc(max_generic_ids);
		if (!ng)
			return -ENOMEM;
		memcpy(ng->ptr, old->ptr, old->len * sizeof(void *));
		// The copy is filled before the release store publishes it. Readers may still hold the old
		// array, so that one is freed only after a grace period.
		__atomic_store_n(&net->gen, ng, __ATOMIC_RELEASE);
		call_rcu(&old->rcu, net_generic_free_rcu);
	}
	net->gen->ptr[id - 1] = data;
	return 0;
}

// The zeroed data block is put in its slot before init runs, so init can already reach it by
// identifier. If init fails, the slot is cleared before the block is freed, leaving no stale
// pointer. A block with an identifier but no size gets no data.
int
pernet_ops_run_init(const pernet_ops *ops, net_namespace *net)
{
	void *data = nullptr;
	if (ops->id && ops->size) {
		data = kzalloc(ops->size, GFP_KERNEL);
		if (!data)
			return -ENOMEM;
		int err = net_assign_generic(net, *ops->id, data);
		if (err) {
			kfree(data);
			return err;
		}
	}
	if (ops->init) {
		int err = ops->init(net);
		if (err) {
			if (data) {
				net->gen->ptr[*ops->id - 1] = nullptr;
				kfree(data);
			}
			return err;
		}
	}
	return 0;
}

void
pernet_ops_free_data(const pernet_ops *ops, net_namespace *net)
{
	if (!ops->id || !ops->size)
		return;
	unsigned id = *ops->id;
	if (id == 0 || id > net->gen->len || !net->gen->ptr[id - 1])
		panic("pernet_ops_free_data: no data for identifier %u", id);
	kfree(net->gen->ptr[id - 1]);
	net->gen->ptr[id - 1] = nullptr;
}

int
pernet_ops_get_id(pernet_ops *ops)
{
	ida *ids = generic_ids();
	int id;
	// -EAGAIN means the allocator needs memory set aside first, so ida_pre_get supplies it and the
	// request is repeated. Starting at 1 keeps 0 as an invalid identifier.
	for (;;) {
		int err = ida_get_new_above(ids, 1, &id);
		if (err == -EAGAIN) {
			if (!ida_pre_get(ids, GFP_KERNEL))
				return -ENOMEM;
			continue;
		}
		if (err)
			return err;
		break;
	}
	*ops->id = static_cast<unsigned>(id);
	if (static_cast<unsigned>(id) > max_generic_ids)
		max_generic_ids = static_cast<unsigned>(id);
	return 0;
}

int
pernet_ops_register(pernet_ops *ops)
{
	mutex_guard guard(&net_mutex);
	if (ops->id) {
		int err = pernet_ops_get_id(ops);
		if (err)
			return err;
	}
	int err = pernet_ops_run_init(ops, &init_net);
	if (err) {
		// Waits for RCU callbacks already queued, including any from the failed init, before the
		// identifier can be given out again.
		rcu_barrier();
		if (ops->id)
			ida_remove(&net_generic_ids, static_cast<int>(*ops->id));
	}
	return err;
}

void
pernet_ops_unregister(pernet_ops *ops)
{
	mutex_guard guard(&net_mutex);
	list_link exit_list = {&exit_list, &exit_list};
	// exit_batch expects a list of namespaces, so init_net is linked to a temporary head on the
	// stack and must be unlinked before returning.
	list_add_tail(&init_net.exit_list, &exit_list);
	if (ops->exit)
		ops->exit(&init_net);
	if (ops->exit_batch)
		ops->exit_batch(&exit_list);
	list_del(&init_net.exit_list);
	// Freed only after both exit handlers, which may still use the data. The identifier is
	// released last, once its slot is empty and pending callbacks have finished.
	pernet_ops_free_data(ops, &init_net);
	rcu_barrier();
	if (ops->id)
		ida_remove(&net_generic_ids, static_cast<int>(*ops->id));
}

int
net_ns_net_init(net_namespace *net)
{
	return proc_inum_alloc(&net->proc_inum);
}

void
net_ns_net_exit(net_namespace *net)
{
	proc_inum_free(net->proc_inum);
}

pernet_ops net_ns_ops = {
	.list = {},
	.init = net_ns_net_init,
	.exit = net_ns_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

__init int
net_ns_core_init()
{
	// The array must exist before any block with an identifier is registered, since
	// net_assign_generic reads the old length without a null test.
	net_generic_data *gen = net_generic_alloc(INITIAL_NET_GEN_PTRS);
	if (!gen)
		panic("Could not allocate generic netns");
	init_net.gen = gen;
	{
		mutex_guard guard(&net_mutex);
		atomic_set(&init_net.usage, 1);
		atomic_set(&init_net.passive, 1);
		init_net.dev_base_seq = 1;
		init_net.user_ns = &init_user_ns;
		list_init(&init_net.list);
		list_init(&init_net.exit_list);
		// No block is registered before this level runs, so there is nothing to set up
		// or undo here; the list joins the namespace list with no configuration yet.
		list_add_tail(&init_net.list, &net_namespace_list);
	}
	init_nsproxy.net_ns = &init_net;
	// Called after the guarded scope has ended, because registration takes net_mutex itself and
	// would deadlock inside it.
	if (register_pernet_subsys(&net_ns_ops))
		panic("Could not setup the initial network namespace");
	return 0;
}

pure_initcall(net_ns_core_init);

} // namespace

int
register_pernet_subsys(pernet_ops *ops)
{
	return pernet_ops_register(ops);
}

__init int
register_pernet_device(pernet_ops *ops)
{
	return pernet_ops_register(ops);
}

void
unregister_pernet_subsys(pernet_ops *ops)
{
	pernet_ops_unregister(ops);
}

void
unregister_pernet_device(pernet_ops *ops)
{
	pernet_ops_unregister(ops);
}

void
net_generic_bad_id(unsigned id)
{
	panic("net_generic: identifier %u out of range", id);
}

net_namespace *
get_net_ns_by_fd(int)
{
	return static_cast<net_namespace *>(ERR_PTR(-EINVAL));
}

// On success the caller owns a reference to the namespace and must drop it. The task is held while
// its nsproxy is read; a missing task, or one without an nsproxy, gives -ESRCH as an error
// pointer, not null.
net_namespace *
get_net_ns_by_pid(int nr)
{
	pid *p = find_get_pid(nr);
	task_struct *task = p ? get_pid_task(p, PIDTYPE_PID) : nullptr;
	put_pid(p);
	net_namespace *net = nullptr;
	if (task) {
		if (task->nsproxy && task->nsproxy->net_ns)
			net = get_net(task->nsproxy->net_ns);
		put_task_struct(task);
	}
	return net ? net : static_cast<net_namespace *>(ERR_PTR(-ESRCH));
}

} // namespace kernel
