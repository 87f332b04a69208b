// The records behind work queues and the functions the work-queue files share.
//
// A workqueue_struct reaches its pools through pool_workqueues (one per CPU pool for a bound
// queue, one default and one node entry for an unbound queue). A work_pool is a set of
// kworker threads (workers) with one worklist; at most one worker of a pool runs items at a
// time unless running items block (concurrency management through the scheduler hooks).
//
// Locks, outermost first: wq_pool_mutex (pool ids, unbound pool hash, list of queues),
// workqueue_struct::mutex (flushing, maximum, attributes), work_pool::manager_arb (one
// manager per pool), work_pool::attach_mutex (the pool's worker list), and the pool lock,
// which on this one processor is interrupts disabled: every pool, pool_workqueue and item
// field below changes only with interrupts off.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/sched/completion.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/tree/idr.h>
#include <lib/list.h>

namespace kernel {

struct task_struct;
struct kmem_cache;
struct work_pool;
struct worker;

constexpr int WORK_NR_COLORS = 15;
constexpr int WORK_NO_COLOR = 15;		// barriers: counted by no colour
constexpr int NR_STD_WORKER_POOLS = 2;		// per CPU: normal and high priority
constexpr int HIGHPRI_NICE_LEVEL = -20;
constexpr int RESCUER_NICE_LEVEL = -20;
constexpr unsigned long IDLE_WORKER_TIMEOUT = 30000;	// jiffies (300 s)
constexpr int MAX_IDLE_WORKERS_RATIO = 4;
constexpr int IDLE_SPARE_WORKERS = 2;
constexpr unsigned long MAYDAY_INITIAL_TIMEOUT = 2;
constexpr unsigned long MAYDAY_INTERVAL = 10;
constexpr unsigned long CREATE_COOLDOWN = 100;
constexpr unsigned BUSY_HASH_SIZE = 64;
constexpr unsigned UNBOUND_POOL_HASH_SIZE = 64;
constexpr int WQ_NAME_LEN = 24;
constexpr int WORKER_DESC_LEN = 24;
constexpr u32 WQ_POOL_ID_LIMIT = WORK_OFFQ_POOL_NONE;

// Pool flags.
constexpr u32 POOL_DISASSOCIATED = 0x4;	// not bound to a processor

// Worker flags; the not-running set keeps a worker out of its pool's running count.
constexpr u32 WORKER_DIE = 0x2;
constexpr u32 WORKER_IDLE = 0x4;
constexpr u32 WORKER_PREP = 0x8;
constexpr u32 WORKER_CPU_INTENSIVE = 0x40;
constexpr u32 WORKER_UNBOUND = 0x80;
constexpr u32 WORKER_REBOUND = 0x100;
constexpr u32 WORKER_NOT_RUNNING = 0x1C8;

struct pool_attrs {
	int nice;
	u32 cpumask;
	bool no_numa;	// a queue attribute only; always clear in a pool
};

struct work_pool {
	int cpu;			// -1 for unbound pools
	int node;
	int id;				// -1 until assigned
	u32 flags;
	list_link worklist;
	int nr_workers;
	int nr_idle;
	list_link idle_list;		// worker.entry, most recently idle first
	wheel_timer idle_timer;		// pool_idle_timeout, deferrable
	wheel_timer mayday_timer;	// pool_rescue_timeout
	list_link busy_hash[BUSY_HASH_SIZE];	// worker.entry, by the item each runs
	mutex manager_arb;
	mutex attach_mutex;
	list_link workers;		// worker.node, under attach_mutex
	completion *detach_completion;
	ida worker_ida;
	pool_attrs *attrs;
	list_link hash_node;		// in the unbound pool hash
	int refcnt;			// under wq_pool_mutex
	atomic_t nr_running;
	rcu_head rcu;
};

// The link from a queue to a pool; the item data word holds its address in bits 8-31.
struct alignas(256) pool_workqueue {
	work_pool *pool;
	workqueue_struct *wq;
	int work_color;
	int flush_color;		// -1 when not flushing
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	list_link delayed_works;
	list_link pwqs_node;		// in wq->pwqs, newest first
	list_link mayday_node;		// in wq->maydays
	work_struct unbound_release_work;
	rcu_head rcu;
};
static_assert(sizeof(pool_workqueue) == 256, "a pool_workqueue fills its 256-byte slot");

struct worker {
	list_link entry;		// idle list while idle, busy hash while running
	work_struct *current_work;
	work_func_t current_func;
	pool_workqueue *current_pwq;
	bool desc_valid;
	list_link scheduled;		// items handed to this worker
	task_struct *task;
	work_pool *pool;
	list_link node;			// in pool->workers
	unsigned long last_active;	// jiffies
	u32 flags;
	int id;
	char desc[WORKER_DESC_LEN];
	workqueue_struct *rescue_wq;	// rescuers only
};

struct flush_waiter {
	list_link list;
	int flush_color;
	completion done;
};

struct workqueue_struct {
	list_link pwqs;			// pool_workqueue.pwqs_node, newest first
	list_link list;			// in the list of queues, newest first
	mutex mutex;
	int work_color;
	int flush_color;
	atomic_t nr_pwqs_to_flush;
	flush_waiter *first_flusher;
	list_link flusher_queue;
	list_link flusher_overflow;
	list_link maydays;		// pool_workqueues asking for the rescuer
	worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	pool_attrs *unbound_attrs;
	pool_workqueue *dfl_pwq;
	void *wq_dev;			// its device on the "workqueue" bus (WQ_SYSFS)
	char name[WQ_NAME_LEN];
	u32 flags;
	pool_workqueue *cpu_pwqs;
	pool_workqueue *numa_pwq_tbl[1];
};

// Global state (workqueue.cpp, pool.cpp).
extern mutex wq_pool_mutex;
extern list_link workqueues;
extern work_pool cpu_worker_pools[NR_STD_WORKER_POOLS];
extern kmem_cache *pwq_cache;
extern wait_queue_head cancel_waitq;

// One-time warnings from "kernel/workqueue": reported once each, then only counted.
void wq_warn_once(bool &done, int line);
// Set once an item was refused by a draining queue (the warning was given).
extern bool wq_warned_queue_while_draining;
#define WQ_WARN_ONCE(cond)                                                                 \
	({                                                                                  \
		static bool wq_warned_;                                                     \
		bool wq_c_ = (cond);                                                        \
		if (wq_c_)                                                                  \
			::kernel::wq_warn_once(wq_warned_, __LINE__);                        \
		wq_c_;                                                                      \
	})

// Queues (workqueue.cpp): the attributes of an unbound queue replaced by a copy of attrs
// (0, -EINVAL for a per-CPU or a linked ordered queue, -ENOMEM).
[[nodiscard]] int workqueue_apply_attrs(workqueue_struct *wq, const pool_attrs *attrs);

// The queue's device on the "workqueue" bus (workqueue_sysfs.cpp): 0 or an error; the
// removal of a queue that has none does nothing.
[[nodiscard]] int workqueue_sysfs_add(workqueue_struct *wq);
void workqueue_sysfs_remove(workqueue_struct *wq);

// Pools (pool.cpp).
[[nodiscard]] int pool_init(work_pool *pool);
work_pool *work_get_pool(work_struct *work);
pool_workqueue *get_work_pwq(work_struct *work);
int get_work_pool_id(work_struct *work);
pool_workqueue *unbound_pwq_alloc(workqueue_struct *wq, const pool_attrs *attrs);
void unbound_pool_put(work_pool *pool);
void unbound_pwq_free(pool_workqueue *pwq);
void pwq_init(pool_workqueue *pwq, workqueue_struct *wq, work_pool *pool);
pool_attrs *pool_attrs_alloc();
void pool_attrs_free(pool_attrs *attrs);
[[nodiscard]] int pool_assign_id(work_pool *pool);
void pwq_free_after_grace(pool_workqueue *pwq);

// Workers (worker.cpp).
worker *worker_create(work_pool *pool);
void wake_up_worker(work_pool *pool);
bool need_more_worker(work_pool *pool);
worker *find_worker_executing_work(work_pool *pool, work_struct *work);
void move_linked_works(work_struct *work, list_link *head, work_struct **nextp);
void worker_process_scheduled(worker *w);
void worker_attach_to_pool(worker *w, work_pool *pool);
void worker_detach_from_pool(worker *w, work_pool *pool);
worker *worker_alloc();
void worker_destroy(worker *w);
worker *current_wq_worker();
void pool_idle_timeout(unsigned long data);

// The rescuer (rescuer.cpp).
int rescuer_main(void *arg);
void pool_rescue_timeout(unsigned long data);

// Queueing and accounting (queue.cpp).
void queue_work_locked(int cpu, workqueue_struct *wq, work_struct *work);
void work_insert(pool_workqueue *pwq, work_struct *work, list_link *head, unsigned long extra);
void pwq_activate_delayed(work_struct *work);
void pwq_dec_in_flight(pool_workqueue *pwq, int color);
void pwq_get(pool_workqueue *pwq);
void pwq_put(pool_workqueue *pwq);
void pwq_put_unlocked(pool_workqueue *pwq);
void pwq_sync_max_active(pool_workqueue *pwq);
void pwq_link(pool_workqueue *pwq);
void pwq_unbound_release(work_struct *work);
void set_work_pool_and_clear_pending(work_struct *work, int pool_id);

inline int
work_color_to_flags(int color)
{
	return color << WORK_STRUCT_COLOR_SHIFT;
}

inline int
get_work_color(work_struct *work)
{
	return (work->data & WORK_STRUCT_COLOR_MASK) >> WORK_STRUCT_COLOR_SHIFT;
}

inline int
work_next_color(int color)
{
	return (color + 1) % WORK_NR_COLORS;
}

// Flushing (flush.cpp).
bool flush_prep_pwqs(workqueue_struct *wq, int flush_color, int work_color);

// Creation (workqueue.cpp).
int max_active_clamp(int max_active, const char *name);

} // namespace kernel
