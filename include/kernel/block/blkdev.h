// Request queues. Every block device has one block_queue. A request-based queue (made by
// blk_init_queue with a driver request function) turns bios into requests, keeps them in its
// I/O scheduler and hands them to the driver, which fetches them with blk_fetch_request and
// ends them with the blk_end_request family. Everything on a queue is guarded by its lock,
// taken with interrupts disabled; the driver's request function runs with it held, and the
// completion forms whose names begin with "__" expect it held.
#pragma once

#include <kernel/block/bio.h>
#include <kernel/device/kobject.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/gfp.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/sched/wait.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <lib/tree/radix_tree.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct bdev;
struct disk_part;
struct gendisk;
struct mempool;
struct page;
struct request;
struct sched_instance;
struct scatterlist;
struct io_queue_link;
struct kmem_cache;
struct task_struct;
struct flush_queue;
struct tag_map;
struct mq_driver_ops;
struct mq_tagset;
struct mq_hw_context;
struct mq_sw_context;

// What a queue's driver accepts in one request.
struct block_limits {
	u32 bounce_limit;		// highest page frame reached directly
	u32 segment_boundary_mask;	// a segment may not cross a (mask + 1)-byte boundary
	u32 max_hw_sectors;
	u32 chunk_sectors;		// 0 or a power of two no request may cross
	u32 max_sectors;
	u32 max_segment_size;		// bytes
	u32 physical_block_size;
	u32 alignment_offset;
	u32 minimum_io_size;
	u32 optimal_io_size;
	u32 max_discard_sectors;
	u32 max_write_same_sectors;
	u32 discard_granularity;
	u32 discard_alignment;
	u16 logical_block_size;
	u16 max_segments;
	u16 max_integrity_segments;
	u8 misaligned;
	u8 discard_misaligned;
	u8 cluster;			// physically contiguous pages may share a segment
	u8 discard_zeroes_data;
	u8 partial_stripes_expensive;
};

// Queue flag bits (block_queue.flags).
constexpr u32 QUEUE_TAGGED = 1u << 1;
constexpr u32 QUEUE_STOPPED = 1u << 2;
constexpr u32 QUEUE_DYING = 1u << 5;
constexpr u32 QUEUE_BYPASS = 1u << 6;
constexpr u32 QUEUE_NOMERGES = 1u << 8;
constexpr u32 QUEUE_SAME_COMP = 1u << 9;	// complete on the submitting processor
constexpr u32 QUEUE_STACKABLE = 1u << 11;
constexpr u32 QUEUE_NONROT = 1u << 12;		// no seek penalty
constexpr u32 QUEUE_IO_STAT = 1u << 13;
constexpr u32 QUEUE_DISCARD = 1u << 14;
constexpr u32 QUEUE_NOXMERGES = 1u << 15;
constexpr u32 QUEUE_ADD_RANDOM = 1u << 16;
constexpr u32 QUEUE_SECDISCARD = 1u << 17;
constexpr u32 QUEUE_DEAD = 1u << 19;
constexpr u32 QUEUE_INIT_DONE = 1u << 20;
constexpr u32 QUEUE_NO_SG_MERGE = 1u << 21;
constexpr u32 QUEUE_SG_GAPS = 1u << 22;
constexpr u32 QUEUE_DEFAULT_FLAGS = QUEUE_SAME_COMP | QUEUE_STACKABLE | QUEUE_IO_STAT |
	QUEUE_ADD_RANDOM;
static_assert(QUEUE_DEFAULT_FLAGS == 0x12a00);

// Request-only bits of command_flags (bits 0-13 are the bio's command bits).
constexpr u64 RQ_SORTED = 1ull << 16;
constexpr u64 RQ_SOFTBARRIER = 1ull << 17;
constexpr u64 RQ_NOMERGE = 1ull << 18;
constexpr u64 RQ_STARTED = 1ull << 19;
constexpr u64 RQ_DONTPREP = 1ull << 20;
constexpr u64 RQ_TAGGED = 1ull << 21;
constexpr u64 RQ_SCHED_DATA = 1ull << 22;
constexpr u64 RQ_QUIET = 1ull << 24;
constexpr u64 RQ_ALLOCED = 1ull << 26;
constexpr u64 RQ_COPY_USER = 1ull << 27;
constexpr u64 RQ_FLUSH_SEQ = 1ull << 28;
constexpr u64 RQ_IO_STAT = 1ull << 29;
constexpr u64 RQ_MIXED_MERGE = 1ull << 30;
constexpr u64 RQ_HASHED = 1ull << 32;
constexpr u64 RQ_NOMERGE_MASK = CMD_FUA | CMD_FLUSH | RQ_SOFTBARRIER | RQ_NOMERGE | RQ_STARTED;
static_assert(RQ_NOMERGE_MASK == 0xe3000);

// request.atomic_bits
constexpr u32 RQ_ATOM_COMPLETE = 0x1;	// completion claimed (by the driver or a timeout)
constexpr u32 RQ_ATOM_STARTED = 0x2;

// Answers of a driver's rq_timed_out.
constexpr int BLK_EH_NOT_HANDLED = 0;	// the driver deals with it
constexpr int BLK_EH_HANDLED = 1;	// complete it through the completion softirq
constexpr int BLK_EH_RESET_TIMER = 2;	// give it another timeout

// request.kind
constexpr int RQ_KIND_FS = 1;
constexpr int RQ_KIND_BLOCK_PC = 2;

using rq_end_io_fn = void (*)(request *rq, int error);

struct request {
	list_link queue_link;	// dispatch list, a scheduler list or a plug list
	union {
		unsigned long expire_time;	// a deadline scheduler's FIFO expiry (jiffies)
		u32 completion_record[4];
	};
	block_queue *queue;
	void *mq_context;
	u64 command_flags;
	int kind;
	u32 atomic_bits;
	int completion_cpu;
	u32 data_len;		// bytes still to transfer
	u64 sector;		// all ones when none
	bio *bio_head;
	bio *bio_tail;
	hlist_node merge_hash_link;
	rbtree_node sort_node;
	union {
		struct {
			io_queue_link *icq;
			void *priv[2];
		} sched_data;
		struct {
			unsigned seq;
			list_link list;
			rq_end_io_fn saved_end_io;
		} flush_data;
	};
	gendisk *target_disk;
	disk_part *stat_part;
	unsigned long alloc_time;
	u16 phys_segments;
	u16 priority;
	void *driver_special;
	int tag_number;
	int error_count;
	u8 cdb[16];
	u8 *cdb_ptr;
	u16 cdb_len;
	u32 pad_len;
	u32 sense_length;
	u32 residual;
	void *sense_buffer;
	unsigned long timeout_at;	// the deadline while started
	list_link timeout_link;		// in the queue's timed_list
	list_link completion_link;	// waiting for the BLOCK softirq
	u32 timeout_jiffies;
	int retry_count;
	rq_end_io_fn end_io;
	void *end_io_arg;
	request *bidi_peer;
};

// The pool and admission state of one queue. Index 0 is the asynchronous class, 1 the
// synchronous one (reads, and writes with CMD_SYNC).
struct request_pool {
	block_queue *queue;
	int class_count[2];
	int starved_mark[2];
	mempool *pool;
	wait_queue_head class_waiters[2];
	u32 full_flags;		// bit 0 synchronous class full, bit 1 asynchronous
};

// What the merge_bvec hook is asked about: a bio's device, start, size so far and command.
struct bvec_merge_data {
	struct bdev *bdev;
	u64 sector;
	u32 size;
	u32 rw_flags;
};

using request_fn = void (*)(block_queue *queue);
using make_request_fn = void (*)(block_queue *queue, bio *bio);
using prep_rq_fn = int (*)(block_queue *queue, request *rq);	// BLKPREP_*
using unprep_rq_fn = void (*)(block_queue *queue, request *rq);
using merge_bvec_fn = int (*)(block_queue *queue, bvec_merge_data *data, bvec *vec);
using softirq_done_fn = void (*)(request *rq);
using rq_timed_out_fn = int (*)(request *rq);
using dma_drain_needed_fn = int (*)(request *rq);
using lld_busy_fn = int (*)(block_queue *queue);

constexpr int BLKPREP_OK = 0;
constexpr int BLKPREP_KILL = 1;
constexpr int BLKPREP_DEFER = 2;

struct block_queue {
	list_link dispatch_list;	// ready for the driver, in dispatch order
	request *merge_hint;		// one-entry merge cache
	sched_instance *scheduler;
	int allocated[2];		// by direction class
	int allocated_with_sched_data;	// non-zero keeps a scheduler switch from finishing
	request_pool root_list;
	request_fn request_handler;	// called with the queue lock held

	make_request_fn make_request;
	prep_rq_fn prep_rq;
	unprep_rq_fn unprep_rq;
	merge_bvec_fn merge_bvec;
	softirq_done_fn softirq_done;
	rq_timed_out_fn rq_timed_out;
	dma_drain_needed_fn dma_drain_needed;
	lld_busy_fn lld_busy;

	u64 dispatch_end_sector;	// end of the last request handed out (sort boundary)
	request *dispatch_boundary;
	delayed_work run_work;		// runs the queue from "kblockd"
	backing_dev_info backing_info;
	void *driver_data;
	u32 flags;			// QUEUE_*
	int id;
	gfp_t bounce_gfp;
	spinlock *lock;			// the embedded one or the driver's
	kobject kobj;			// the "queue" directory; its release frees the queue

	u32 nr_requests;		// per class before the list counts as full
	u32 congestion_on;
	u32 congestion_off;
	u32 nr_batching;

	u32 dma_drain_size;
	void *dma_drain_buffer;
	u32 dma_pad_mask;
	u32 dma_alignment;

	wheel_timer timeout_timer;	// the earliest deadline of timed_list
	list_link timed_list;		// started requests with a deadline

	u32 sorted_count;		// requests inside the scheduler
	u32 started_count[2];		// started and not completed, by class
	u32 handler_depth;		// request_handler calls running
	u32 rq_timeout;

	block_limits limits;
	u32 sg_default_timeout;
	u32 sg_reserved_bytes;
	int node;
	u32 flush_flags;		// CMD_FLUSH and CMD_FUA the device honours
	u8 flush_not_queueable;
	flush_queue *flush;		// request-function queues only
	list_link io_context_links;	// io_queue_link.queue_node, interrupts disabled

	mutex sysfs_lock;		// attribute access, scheduler init and switch, cleanup
	int bypass_count;
	spinlock queue_lock;		// the embedded lock

	// Legacy tags (request-function queues whose driver tags its commands).
	tag_map *tags;
	list_link busy_tag_list;	// requests holding a tag, newest first

	// Multi-queue queues only (mq_operations set).
	const mq_driver_ops *mq_operations;
	mq_tagset *tag_set;
	list_link mq_tag_set_link;	// in the set's tag list
	list_link mq_all_link;		// in the list of every multi-queue queue
	unsigned *mq_cpu_map;
	mq_sw_context *mq_sw_contexts;
	unsigned mq_sw_count;
	mq_hw_context **mq_hw_contexts;
	unsigned mq_hw_count;
	kobject mq_kobject;
	atomic_t mq_usage;		// requests in flight plus the base reference while live
	bool mq_usage_live;
	bool mq_usage_percpu;		// the initial setup ended
	int mq_freeze_count;
	wait_queue_head mq_freeze_wq;
	list_link mq_requeue_list;
	spinlock mq_requeue_lock;
	work_struct mq_requeue_work;
};

// A task's plug: requests held back until the plug is flushed (by blk_finish_plug or when
// the task sleeps), so that they reach each queue sorted and in one batch.
struct blk_plug {
	list_link requests;
	list_link mq_requests;
	list_link callbacks;
};

struct plug_callback;
using plug_callback_fn = void (*)(plug_callback *cb, bool from_schedule);

// Embedded at the front of a larger record of the caller's.
struct plug_callback {
	list_link list;
	plug_callback_fn callback;
	void *data;
};

// A task's block I/O context: its I/O priority, request-batching state, and a link per
// queue it used, where that queue's scheduler keeps per-task state. Tasks, requests and
// temporary users hold references; the last one frees it, through the work queue while
// links remain, since it may go with a queue lock held.
struct io_context {
	atomic_t refcount;
	atomic_t active_ref;		// tasks that can still issue I/O
	atomic_t nr_tasks;
	u16 ioprio;
	int nr_batch_requests;		// requests left in the current batch
	unsigned long last_waited;	// jiffies when the task became a batcher
	// With interrupts disabled:
	radix_tree icq_tree;		// io_queue_link by queue id
	io_queue_link *icq_hint;	// the link found last
	hlist_head icq_list;
	work_struct release_work;
};

constexpr unsigned ICQ_EXITED = 0x4;	// the scheduler's exit_icq has run

// A context's link to one queue, from the queue scheduler's icq_cache (which may make it
// larger: the scheduler's own fields follow).
struct io_queue_link {
	block_queue *queue;
	io_context *ioc;
	union {
		list_link queue_node;	// in the queue's io_context_links
		kmem_cache *free_cache;	// once unlinked: where it is freed
	};
	union {
		hlist_node ioc_node;	// in the context's icq_list
		rcu_head rcu;		// once unlinked: the deferred free
	};
	unsigned flags;			// ICQ_*
};

// I/O priorities (<uapi/ioprio.h>): class none compares as best-effort level 4.
[[nodiscard]] u16 ioprio_best(u16 a, u16 b);
// A task's priority, in a context made for it when it has none: 0 or -EPERM when the caller
// may not change the task's. A context that cannot be made leaves the call successful.
[[nodiscard]] int set_task_ioprio(task_struct *task, int ioprio);
// The task's context with a reference, made when missing; null when it cannot be made.
[[nodiscard]] io_context *get_task_io_context(task_struct *task, gfp_t gfp, int node);
// Fork: a thread sharing I/O (CLONE_IO) shares the parent's context; another child gets a
// context of its own only to carry a priority with a class.
[[nodiscard]] int fork_io_context(u32 clone_flags, task_struct *child);
[[nodiscard]] long sys_ioprio_set(int which, int who, int ioprio);
[[nodiscard]] long sys_ioprio_get(int which, int who);
// Gives the task a context unless it has one: 0, -ENOMEM, or -EBUSY for an exiting task.
[[nodiscard]] int create_task_io_context(task_struct *task, gfp_t gfp, int node);
void get_io_context(io_context *ioc);
void put_io_context(io_context *ioc);
// Drops an active reference (the scheduler's exit_icq runs on every link at the last),
// then a reference.
void put_io_context_active(io_context *ioc);
// The context's link for the queue or null; interrupts disabled or under RCU.
[[nodiscard]] io_queue_link *ioc_lookup_icq(io_context *ioc, block_queue *queue);
// A new link made from the queue scheduler's icq_cache, or the existing one; null without
// memory. With the queue lock held.
[[nodiscard]] io_queue_link *ioc_create_icq(io_context *ioc, block_queue *queue, gfp_t gfp);
// Destroys every link of the queue; interrupts disabled.
void ioc_clear_queue(block_queue *queue);
// The task's context pointer becomes null and its references go.
void task_io_context_exit(task_struct *task);

// Queue life.
[[nodiscard]] block_queue *blk_alloc_queue_node(gfp_t gfp, int node);
[[nodiscard]] block_queue *blk_alloc_queue(gfp_t gfp);
[[nodiscard]] block_queue *blk_init_queue(request_fn rfn, spinlock *lock);
[[nodiscard]] block_queue *blk_init_queue_node(request_fn rfn, spinlock *lock, int node);
[[nodiscard]] block_queue *blk_init_allocated_queue(block_queue *queue, request_fn rfn,
						   spinlock *lock);
[[nodiscard]] int blk_get_queue(block_queue *queue);
void blk_put_queue(block_queue *queue);
void blk_cleanup_queue(block_queue *queue);
void blk_queue_bypass_start(block_queue *queue);
void blk_queue_bypass_end(block_queue *queue);
[[nodiscard]] int request_pool_init(request_pool *list, block_queue *queue, gfp_t gfp);
void request_pool_exit(request_pool *list);
[[nodiscard]] int request_pool_resize(block_queue *queue, unsigned count);
// Frees what the queue owns once its last reference went (the kobject release).
void blk_release_queue(block_queue *queue);

// Running and stopping.
void __blk_run_queue(block_queue *queue);
void blk_run_queue(block_queue *queue);
void blk_run_queue_async(block_queue *queue);
void blk_delay_queue(block_queue *queue, unsigned long msecs);
void blk_start_queue(block_queue *queue);
void blk_stop_queue(block_queue *queue);
void blk_sync_queue(block_queue *queue);
bool kblockd_schedule_work(work_struct *work);
bool kblockd_schedule_delayed_work(delayed_work *dwork, unsigned long delay);
bool kblockd_schedule_delayed_work_on(int cpu, delayed_work *dwork, unsigned long delay);

// Requests.
[[nodiscard]] request *blk_get_request(block_queue *queue, int rw, gfp_t gfp);
void blk_put_request(request *rq);
void __blk_put_request(block_queue *queue, request *rq);
void blk_rq_init(block_queue *queue, request *rq);
void blk_rq_set_block_pc(request *rq);
void blk_requeue_request(block_queue *queue, request *rq);
[[nodiscard]] backing_dev_info *blk_get_backing_dev_info(bdev *bdev);
[[nodiscard]] int blk_lld_busy(block_queue *queue);
void blk_unprep_request(request *rq);
// Makes the first bio carry exactly one vector: len bytes of pg from offset 0.
void blk_add_request_payload(request *rq, page *pg, unsigned len);

// Requests copied from requests of another queue (stacking drivers). prep_clone fast-clones
// the source's bios (bio_ctr may adjust each; non-zero fails) from set (null: the default
// set): 0 or -ENOMEM with nothing kept. insert: 0, -EIO over the queue's limits, -ENODEV
// for a dying queue.
[[nodiscard]] int blk_rq_prep_clone(request *rq, request *source, bio_set *set, gfp_t gfp,
				    int (*bio_ctr)(bio *clone, bio *original, void *data),
				    void *data);
void blk_rq_unprep_clone(request *rq);
[[nodiscard]] int blk_insert_cloned_request(block_queue *queue, request *rq);

// Submission into a request-based queue, plugging, and the driver's side.
void blk_queue_bio(block_queue *queue, bio *bio);
void blk_start_plug(blk_plug *plug);
void blk_finish_plug(blk_plug *plug);
void blk_plug_flush_list(blk_plug *plug, bool from_schedule);
[[nodiscard]] plug_callback *blk_check_plugged(plug_callback_fn fn, void *data, unsigned size);
[[nodiscard]] request *blk_peek_request(block_queue *queue);
void blk_start_request(request *rq);
[[nodiscard]] request *blk_fetch_request(block_queue *queue);

// Completion: the partial forms return true while bytes remain.
bool blk_update_request(request *rq, int error, unsigned bytes);
bool blk_end_request(request *rq, int error, unsigned bytes);
void blk_end_request_all(request *rq, int error);
bool blk_end_request_cur(request *rq, int error);
bool blk_end_request_err(request *rq, int error);
bool __blk_end_request(request *rq, int error, unsigned bytes);
void __blk_end_request_all(request *rq, int error);
bool __blk_end_request_cur(request *rq, int error);
bool __blk_end_request_err(request *rq, int error);
void blk_finish_request(request *rq, int error);
[[nodiscard]] unsigned blk_rq_err_bytes(const request *rq);
[[nodiscard]] int blk_rq_check_limits(block_queue *queue, request *rq);
void rq_flush_dcache_pages(request *rq);
void blk_dump_rq_flags(request *rq, const char *msg);

// Limits and driver hooks, set while a driver sets its queue up.
void blk_set_default_limits(block_limits *lim);
void blk_set_stacking_limits(block_limits *lim);
void blk_queue_make_request(block_queue *queue, make_request_fn fn);
void blk_queue_prep_rq(block_queue *queue, prep_rq_fn fn);
void blk_queue_unprep_rq(block_queue *queue, unprep_rq_fn fn);
void blk_queue_merge_bvec(block_queue *queue, merge_bvec_fn fn);
void blk_queue_softirq_done(block_queue *queue, softirq_done_fn fn);
void blk_queue_rq_timed_out(block_queue *queue, rq_timed_out_fn fn);
void blk_queue_lld_busy(block_queue *queue, lld_busy_fn fn);
void blk_queue_rq_timeout(block_queue *queue, unsigned timeout);
void blk_queue_bounce_limit(block_queue *queue, u64 max_addr);
void blk_limits_max_hw_sectors(block_limits *lim, unsigned max_hw_sectors);
void blk_queue_max_hw_sectors(block_queue *queue, unsigned max_hw_sectors);
void blk_queue_chunk_sectors(block_queue *queue, unsigned chunk_sectors);
void blk_queue_max_discard_sectors(block_queue *queue, unsigned sectors);
void blk_queue_max_write_same_sectors(block_queue *queue, unsigned sectors);
void blk_queue_max_segments(block_queue *queue, unsigned short max_segments);
void blk_queue_max_segment_size(block_queue *queue, unsigned max_size);
void blk_queue_segment_boundary(block_queue *queue, unsigned long mask);
void blk_queue_logical_block_size(block_queue *queue, unsigned short size);
void blk_queue_physical_block_size(block_queue *queue, unsigned size);
void blk_queue_alignment_offset(block_queue *queue, unsigned offset);
void blk_limits_io_min(block_limits *lim, unsigned min);
void blk_queue_io_min(block_queue *queue, unsigned min);
void blk_limits_io_opt(block_limits *lim, unsigned opt);
void blk_queue_io_opt(block_queue *queue, unsigned opt);
void blk_queue_dma_pad(block_queue *queue, unsigned mask);
void blk_queue_update_dma_pad(block_queue *queue, unsigned mask);
void blk_queue_dma_alignment(block_queue *queue, int mask);
void blk_queue_update_dma_alignment(block_queue *queue, int mask);
[[nodiscard]] int blk_queue_dma_drain(block_queue *queue, dma_drain_needed_fn fn, void *buf,
				      unsigned size);
void blk_queue_flush_queueable(block_queue *queue, bool queueable);
void blk_queue_flush(block_queue *queue, unsigned flush);
[[nodiscard]] int blk_stack_limits(block_limits *top, const block_limits *bottom, u64 start);
void blk_queue_stack_limits(block_queue *top, block_queue *bottom);
[[nodiscard]] int bdev_stack_limits(block_limits *top, bdev *bdev, u64 start);
void disk_stack_limits(gendisk *disk, bdev *bdev, u64 offset);

// Requests the kernel builds itself (pass-through commands). The map functions attach a
// buffer as bios: user buffers in pieces of at most 1 MiB, each mapped in place when the
// queue's DMA alignment allows and copied otherwise (the request then gets RQ_COPY_USER);
// kernel buffers on the caller's stack are always copied. 0 or -EINVAL (bad size or
// address, a piece the request cannot take), -ENOMEM, -EFAULT, with nothing left attached.
[[nodiscard]] int blk_rq_map_user(block_queue *queue, request *rq, rq_map_data *map,
				  uintptr_t address, unsigned long len, gfp_t gfp);
[[nodiscard]] int blk_rq_map_user_iov(block_queue *queue, request *rq, rq_map_data *map,
				      const user_iovec *elements, int count, unsigned len,
				      gfp_t gfp);
[[nodiscard]] int blk_rq_map_kern(block_queue *queue, request *rq, void *data, unsigned len,
				  gfp_t gfp);
// Undoes the mapping of the chain that was the request's first bio before it ran: the
// first error of copying back, else 0.
[[nodiscard]] int blk_rq_unmap_user(bio *first);
// Adds a bio at the end of the request: 0 or -EINVAL when it does not fit.
[[nodiscard]] int rq_append_bio(block_queue *queue, request *rq, bio *bio);
// Inserts the request at the front or the back and runs the queue; done is its completion.
// A dying queue ends it at once with -ENXIO. Interrupts enabled.
void blk_execute_rq_nowait(block_queue *queue, gendisk *disk, request *rq, bool at_head,
			   rq_end_io_fn done);
// The same, sleeping until it completed: 0, or -EIO when its errors are set.
[[nodiscard]] int blk_execute_rq(block_queue *queue, gendisk *disk, request *rq,
				 bool at_head);

// SCSI command ioctls, for drivers that take pass-through requests (their ioctl hands the
// commands here). The filter: 0 when the caller holds CAP_SYS_RAWIO, the opcode is
// read-safe, or it is write-safe and the device is open for writing; else -EPERM.
[[nodiscard]] int blk_verify_command(const u8 *cdb, bool has_write_perm);
// -ENXIO without a queue, -ENOTTY for other commands; sleeps while a command runs.
[[nodiscard]] int scsi_cmd_ioctl(block_queue *queue, gendisk *disk, unsigned mode,
				 unsigned cmd, uintptr_t arg);
// 0 when the command may go to this device, -EIOCTL_UNKNOWN for one a partition refuses.
[[nodiscard]] int scsi_verify_blk_ioctl(bdev *bd, unsigned cmd);
[[nodiscard]] int scsi_cmd_blk_ioctl(bdev *bd, unsigned mode, unsigned cmd, uintptr_t arg);
// The old send-command ioctl: the low byte of the command's errors, or a negative error.
[[nodiscard]] int sg_scsi_ioctl(block_queue *queue, gendisk *disk, unsigned mode,
				uintptr_t block);

// Completion from interrupt handlers: the request is finished by its queue's softirq_done
// in the BLOCK softirq, unless a timeout claimed it first. Any context.
void blk_complete_request(request *rq);
// The same without the claim, for a request already claimed (a handled timeout).
void __blk_complete_request(request *rq);
// Handles a started request as if its deadline passed, unless its completion was claimed.
void blk_abort_request(request *rq);
// Deadlines of started requests (queue lock held): armed when the driver starts a request
// on a queue with rq_timed_out, taken off at completion and requeue.
void add_request_timer(request *rq);
void delete_request_timer(request *rq);
// The expiry rounded up to a whole second, at most that of now + 5 s.
[[nodiscard]] unsigned long clamp_request_timeout(unsigned long expiry);

// Block polling: drivers' poll functions run from the BLOCK_IOPOLL softirq under a shared
// budget of 256 per run. A new instance is disabled until enabled; whoever holds the
// scheduled bit owns it.
struct iopoll_instance;
using iopoll_fn = int (*)(iopoll_instance *iop, int budget);
constexpr unsigned long IOPOLL_F_SCHED = 0x1;
constexpr unsigned long IOPOLL_F_DISABLE = 0x2;
struct iopoll_instance {
	list_link list;
	unsigned long state;	// IOPOLL_F_*
	unsigned long data;
	int weight;
	int max;
	iopoll_fn poll;
};
void blk_iopoll_init(iopoll_instance *iop, int weight, iopoll_fn poll);
// The caller won the scheduled bit (blk_iopoll_sched_prep).
void blk_iopoll_sched(iopoll_instance *iop);
// Takes the scheduled bit unless it is taken or a disable is pending: true when taken.
[[nodiscard]] bool blk_iopoll_sched_prep(iopoll_instance *iop);
void blk_iopoll_complete(iopoll_instance *iop);
void __blk_iopoll_complete(iopoll_instance *iop);
void blk_iopoll_enable(iopoll_instance *iop);
// Waits (sleeping 1 ms at a time) until the instance is idle, then holds it disabled.
void blk_iopoll_disable(iopoll_instance *iop);

// Segments and scatter lists.
void blk_recount_segments(block_queue *queue, bio *bio);
void rq_recount_segments(request *rq);
[[nodiscard]] int blk_rq_map_sg(block_queue *queue, request *rq, scatterlist *sglist);
[[nodiscard]] int blk_bio_map_sg(block_queue *queue, bio *bio, scatterlist *sglist);

// Request views.
inline u64 blk_rq_pos(const request *rq) { return rq->sector; }
inline unsigned blk_rq_bytes(const request *rq) { return rq->data_len; }
inline unsigned blk_rq_sectors(const request *rq) { return rq->data_len >> 9; }
inline bool rq_data_dir_write(const request *rq) { return rq->command_flags & CMD_WRITE; }
inline bool rq_is_sync(const request *rq) { return bio_is_sync(u32(rq->command_flags)); }
// Bytes of the current segment of the first bio (the whole bio for a discard).
[[nodiscard]] unsigned blk_rq_cur_bytes(const request *rq);
inline unsigned blk_rq_cur_sectors(const request *rq) { return blk_rq_cur_bytes(rq) >> 9; }
inline bool blk_fs_request(const request *rq) { return rq->kind == RQ_KIND_FS; }
// The queue of a block device (null when it has none).
[[nodiscard]] block_queue *bdev_get_queue(bdev *bdev);
// Flushes the device's volatile write cache and waits: 0, -ENXIO without a disk or queue, or
// the flush's error (the failing sector in error_sector when asked).
[[nodiscard]] int blkdev_issue_flush(bdev *bd, gfp_t gfp, u64 *error_sector);

// Range operations; each sleeps until every bio it sent is back.
// Discard: 0, -ENXIO, -EOPNOTSUPP (no discard, or secure asked of a queue without it),
// -ENOMEM or -EIO. A bio the device refuses with -EOPNOTSUPP does not count as a failure.
constexpr unsigned long BLKDEV_DISCARD_SECURE = 0x1;
[[nodiscard]] int blkdev_issue_discard(bdev *bd, u64 sector, u64 nr_sects, gfp_t gfp,
				       unsigned long flags);
// pg holds one logical block, repeated over the range: 0, -ENXIO, -EOPNOTSUPP, -ENOMEM, or
// -ENOTSUPP when the device failed it.
[[nodiscard]] int blkdev_issue_write_same(bdev *bd, u64 sector, u64 nr_sects, gfp_t gfp,
					  page *pg);
// Zeroes by write-same when the queue has it, else (or when it fails) by plain writes:
// 0, -ENOMEM or -EIO.
[[nodiscard]] int blkdev_issue_zeroout(bdev *bd, u64 sector, u64 nr_sects, gfp_t gfp);

// Calls fn(segment) for each segment of each bio of the request.
template <typename Fn>
inline void
rq_for_each_segment(const request *rq, Fn fn)
{
	for (const bio *b = rq->bio_head; b; b = b->queue_next)
		bio_for_each_segment(b, fn);
}

} // namespace kernel
