// I/O schedulers. A request-based queue keeps the requests it has not handed to its driver in
// one scheduler instance; the framework around it merges bios through a one-entry hint and a
// hash of request end sectors, inserts requests at the front, the back or in sort order, and
// moves them to the dispatch list in one ascending sweep. "noop" and "deadline" are built in;
// "deadline" is the default unless "elevator=" names another. Every operation that touches
// requests runs with the queue lock held and interrupts disabled.
#pragma once

#include <kernel/block/blkdev.h>
#include <kernel/device/kobject.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/locking/mutex.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct kmem_cache;
struct module;
struct sched_instance;

// bio-into-request merge types.
constexpr int SCHED_NO_MERGE = 0;
constexpr int SCHED_FRONT_MERGE = 1;
constexpr int SCHED_BACK_MERGE = 2;

// may_queue answers.
constexpr int SCHED_MQUEUE_MAY = 0;
constexpr int SCHED_MQUEUE_NO = 1;
constexpr int SCHED_MQUEUE_MUST = 2;

// Insertion positions.
constexpr int SCHED_INSERT_FRONT = 1;
constexpr int SCHED_INSERT_BACK = 2;
constexpr int SCHED_INSERT_SORT = 3;
constexpr int SCHED_INSERT_REQUEUE = 4;
constexpr int SCHED_INSERT_FLUSH = 5;
constexpr int SCHED_INSERT_SORT_MERGE = 6;

// A scheduler's operations; any may be null except dispatch, add_req and init.
struct sched_ops {
	int (*merge)(block_queue *queue, request **rq, bio *bio);
	void (*merged)(block_queue *queue, request *rq, int type);
	void (*merge_req)(block_queue *queue, request *rq, request *next);
	int (*allow_merge)(block_queue *queue, request *rq, bio *bio);
	void (*bio_merged)(block_queue *queue, request *rq, bio *bio);
	int (*dispatch)(block_queue *queue, int force);
	void (*add_req)(block_queue *queue, request *rq);
	void (*activate_req)(block_queue *queue, request *rq);
	void (*deactivate_req)(block_queue *queue, request *rq);
	void (*completed_req)(block_queue *queue, request *rq);
	request *(*former_req)(block_queue *queue, request *rq);
	request *(*latter_req)(block_queue *queue, request *rq);
	void (*init_icq)(io_queue_link *icq);
	void (*exit_icq)(io_queue_link *icq);
	int (*set_req)(block_queue *queue, request *rq, bio *bio, gfp_t gfp);
	void (*put_req)(request *rq);
	int (*may_queue)(block_queue *queue, int rw);
	int (*init)(block_queue *queue, struct io_scheduler *type);
	void (*exit)(sched_instance *instance);
};

// One file of a queue's "iosched" directory.
struct sched_attribute {
	sysfs_attribute attr;	// name and mode
	ssize_t (*show)(sched_instance *instance, char *page);
	ssize_t (*store)(sched_instance *instance, const char *text, size_t length);
};

// One scheduler kind.
struct io_scheduler {
	kmem_cache *icq_cache;
	sched_ops ops;
	size_t icq_size;
	size_t icq_align;
	sched_attribute *attributes;	// null-name terminated
	char name[16];
	module *owner;
	char icq_cache_name[21];
	list_link list_link;
};

constexpr unsigned SCHED_HASH_BUCKETS = 64;

// A queue's scheduler.
struct sched_instance {
	io_scheduler *type;
	void *sched_private;
	kobject kobj;		// the "iosched" directory
	mutex sysfs_lock;
	bool registered;
	hlist_head merge_hash[SCHED_HASH_BUCKETS];
};

// The scheduler chosen by "elevator=" (empty by default).
extern char chosen_scheduler[16];

// Registry.
[[nodiscard]] int elv_register(io_scheduler *type);
// The registered scheduler of that name, or null; no reference is taken.
[[nodiscard]] io_scheduler *elevator_lookup(const char *name);
void elv_unregister(io_scheduler *type);

// Instances, with the queue's sysfs_lock held.
[[nodiscard]] int elevator_init(block_queue *queue, const char *name);
void elevator_exit(sched_instance *instance);
[[nodiscard]] sched_instance *elevator_alloc(block_queue *queue, io_scheduler *type);
[[nodiscard]] int elevator_change(block_queue *queue, const char *name);
[[nodiscard]] int elv_register_queue(block_queue *queue);
void elv_unregister_queue(block_queue *queue);
// The "scheduler" attribute of a queue directory.
[[nodiscard]] ssize_t scheduler_attr_show(block_queue *queue, char *page);
[[nodiscard]] ssize_t scheduler_attr_store(block_queue *queue, const char *text, size_t length);
// An "iosched" attribute of a queue's current scheduler, by name: its show or store result,
// -EIO without the function, -ENOENT without the attribute or a detached instance.
[[nodiscard]] ssize_t sched_attr_show(block_queue *queue, const char *name, char *page);
[[nodiscard]] ssize_t sched_attr_store(block_queue *queue, const char *name, const char *text,
				       size_t length);

// Merging.
[[nodiscard]] int sched_find_merge(block_queue *queue, request **rq, bio *bio);
void sched_merged(block_queue *queue, request *rq, int type);
void sched_merge_requests(block_queue *queue, request *rq, request *next);
void sched_bio_merged(block_queue *queue, request *rq, bio *bio);
[[nodiscard]] bool elv_rq_merge_ok(request *rq, bio *bio);

// Insertion and dispatch.
void __elv_add_request(block_queue *queue, request *rq, int where);
void elv_add_request(block_queue *queue, request *rq, int where);
void elv_dispatch_sort(block_queue *queue, request *rq);
void elv_dispatch_add_tail(block_queue *queue, request *rq);
void sched_drain(block_queue *queue);
void sched_requeue(block_queue *queue, request *rq);
void sched_completed_request(block_queue *queue, request *rq);
[[nodiscard]] request *sched_former_request(block_queue *queue, request *rq);
[[nodiscard]] request *sched_latter_request(block_queue *queue, request *rq);
[[nodiscard]] int sched_set_request(block_queue *queue, request *rq, bio *bio, gfp_t gfp);
void sched_put_request(block_queue *queue, request *rq);
[[nodiscard]] int sched_may_queue(block_queue *queue, int rw);
void sched_activate_request(block_queue *queue, request *rq);

// Sorted trees of requests by start sector, for schedulers.
void elv_rb_add(rb_root *root, request *rq);
void elv_rb_del(rb_root *root, request *rq);
[[nodiscard]] request *elv_rb_find(rb_root *root, u64 sector);
[[nodiscard]] request *elv_rb_former_request(block_queue *queue, request *rq);
[[nodiscard]] request *elv_rb_latter_request(block_queue *queue, request *rq);

inline request *rq_of_sort_node(rbtree_node *node)
{
	return node ? container_of(node, request, sort_node) : nullptr;
}

} // namespace kernel
