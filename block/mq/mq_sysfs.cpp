// The "mq" directory of a multi-queue disk: one directory per hardware context that has
// software contexts ("0", "1", ...) with its counters, tags and lists, and in each one per
// software context ("cpu0") with that context's counters. The objects live in the queue;
// their releases do nothing.
#include "mq.h"

#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr size_t PAGE_TEXT = 4095;	// usable bytes of a sysfs page
// Below this much room no further pointer line is begun; LIST_END_ROOM is the length of the
// closing "\t...\n".
constexpr size_t LIST_LINE_ROOM = 10;
constexpr size_t LIST_END_ROOM = 5;

// attr is embedded so that locked_show can get from the attribute sysfs passes in back to the show
// function.
struct hctx_file {
	sysfs_attribute attr;
	ssize_t (*show)(mq_hw_context *hctx, char *page);
};

// Same member names as hctx_file, which the locked_show template relies on.
struct ctx_file {
	sysfs_attribute attr;
	ssize_t (*show)(mq_sw_context *ctx, char *page);
};

} // namespace

// A title and one pointer a line; "\t...\n" ends a list the page cannot hold.
ssize_t
mq_show_request_list(char *page, const char *title, const list_link *list)
{
	size_t len = size_t(scnprintf(page, PAGE_TEXT, "%s:\n", title));
	// Start of the last line written, so that a line cut off by the end of the page can be taken
	// back. Say len is 4080: the next pointer line may be cut at 4094, leaving 1 byte. If another
	// entry follows, len returns to 4080 and the marker ends at 4085.
	size_t previous = len;
	for (const list_link *l = list->next; l != list; l = l->next) {
		if (PAGE_TEXT - len < LIST_LINE_ROOM) {
			if (PAGE_TEXT - len < LIST_END_ROOM)
				len = previous;
			len += size_t(scnprintf(page + len, PAGE_TEXT - len, "\t...\n"));
			break;
		}
		previous = len;
		len += size_t(scnprintf(page + len, PAGE_TEXT - len, "\t%p\n",
					static_cast<const void *>(rq_of_link(const_cast<list_link *>(l)))));
	}
	return ssize_t(len);
}

namespace {

ssize_t
hctx_queued_show(mq_hw_context *hctx, char *page)
{
	return scnprintf(page, PAGE_TEXT, "%lu\n", hctx->queued);
}

ssize_t
hctx_run_show(mq_hw_context *hctx, char *page)
{
	return scnprintf(page, PAGE_TEXT, "%lu\n", hctx->run);
}

ssize_t
hctx_dispatched_show(mq_hw_context *hctx, char *page)
{
	// Bucket 0 is labelled 0 and bucket i is labelled 2^(i-1), so the lines read 0, 1, 2, 4, 8 and
	// so on.
	size_t len = size_t(scnprintf(page, PAGE_TEXT, "%8u\t%lu\n", 0u, hctx->dispatched[0]));
	for (unsigned i = 1; i < MQ_DISPATCH_BUCKETS; i++)
		len += size_t(scnprintf(page + len, PAGE_TEXT - len, "%8lu\t%lu\n", 1ul << (i - 1),
					hctx->dispatched[i]));
	return ssize_t(len);
}

ssize_t
hctx_pending_show(mq_hw_context *hctx, char *page)
{
	// The list must not change while it is walked, so the lock is held until the text is complete.
	spin_irq_guard guard(&hctx->lock);
	return mq_show_request_list(page, "HCTX pending", &hctx->dispatch);
}

ssize_t
hctx_tags_show(mq_hw_context *hctx, char *page)
{
	const mq_tag_map *tags = hctx->tags;
	// A context that lost its tags in map_sw_to_hw reads as an empty file.
	if (!tags)
		return 0;
	u32 normal_free, reserved_free;
	mq_tag_counts(tags, &normal_free, &reserved_free);
	return scnprintf(page, PAGE_TEXT,
			 "nr_tags=%u, reserved_tags=%u, bits_per_word=%u\n"
			 "nr_free=%u, nr_reserved=%u\n"
			 "active_queues=%u\n",
			 tags->nr_tags, tags->nr_reserved, tags->normal.bits_per_word, normal_free,
			 reserved_free, unsigned(atomic_read(&tags->active_queues)));
}

ssize_t
hctx_cpu_list_show(mq_hw_context *hctx, char *page)
{
	mutex_guard guard(&mq_all_queues_lock);
	size_t len = 0;
	bool first = true;
	for (unsigned cpu = 0; cpu < 32; cpu++) {
		if (!(hctx->cpumask & (1ul << cpu)))
			continue;
		// The separator goes before each number but the first: a cpumask of 5 gives "0, 2". An
		// empty mask leaves a bare newline.
		len += size_t(scnprintf(page + len, PAGE_TEXT - len, first ? "%u" : ", %u", cpu));
		first = false;
	}
	len += size_t(scnprintf(page + len, PAGE_TEXT - len, "\n"));
	return ssize_t(len);
}

ssize_t
hctx_active_show(mq_hw_context *hctx, char *page)
{
	return scnprintf(page, PAGE_TEXT, "%u\n", unsigned(atomic_read(&hctx->nr_active)));
}

ssize_t
ctx_dispatched_show(mq_sw_context *ctx, char *page)
{
	// Index 1 is printed before index 0; ctx_completed_show uses the same order, so the columns of
	// the two files match.
	return scnprintf(page, PAGE_TEXT, "%lu %lu\n", ctx->rq_dispatched[1], ctx->rq_dispatched[0]);
}

ssize_t
ctx_merged_show(mq_sw_context *ctx, char *page)
{
	return scnprintf(page, PAGE_TEXT, "%lu\n", ctx->rq_merged);
}

ssize_t
ctx_completed_show(mq_sw_context *ctx, char *page)
{
	return scnprintf(page, PAGE_TEXT, "%lu %lu\n", ctx->rq_completed[1], ctx->rq_completed[0]);
}

ssize_t
ctx_rq_list_show(mq_sw_context *ctx, char *page)
{
	// Held for the whole walk, as in hctx_pending_show, but this is the software context's own
	// lock.
	spin_irq_guard guard(&ctx->lock);
	return mq_show_request_list(page, "CTX pending", &ctx->rq_list);
}

hctx_file hctx_files[] = {
	{{"queued", 0444}, hctx_queued_show},	  {{"run", 0444}, hctx_run_show},
	{{"dispatched", 0444}, hctx_dispatched_show}, {{"pending", 0444}, hctx_pending_show},
	{{"tags", 0444}, hctx_tags_show},	  {{"cpu_list", 0444}, hctx_cpu_list_show},
	{{"active", 0444}, hctx_active_show},
};
// Has to list each entry of hctx_files by hand: a file added there does not appear until its attr
// is added here, ahead of the closing null.
sysfs_attribute *hctx_attributes[] = {
	&hctx_files[0].attr, &hctx_files[1].attr, &hctx_files[2].attr, &hctx_files[3].attr,
	&hctx_files[4].attr, &hctx_files[5].attr, &hctx_files[6].attr, nullptr,
};

ctx_file ctx_files[] = {
	{{"dispatched", 0444}, ctx_dispatched_show},
	{{"merged", 0444}, ctx_merged_show},
	{{"completed", 0444}, ctx_completed_show},
	{{"rq_list", 0444}, ctx_rq_list_show},
};
// Mirrors ctx_files in the same way, with a null at the end.
sysfs_attribute *ctx_attributes[] = {
	&ctx_files[0].attr, &ctx_files[1].attr, &ctx_files[2].attr, &ctx_files[3].attr, nullptr,
};

// Shows run under the queue's sysfs lock and fail once the queue is dying.
template <typename Object, typename File>
ssize_t
locked_show(Object *object, block_queue *queue, sysfs_attribute *attr, char *page)
{
	// Valid only if attr sits inside a File, so each ktype must pair its attributes with the
	// matching show wrapper.
	const File *file = container_of(attr, File, attr);
	if (!file->show)
		return -EIO;
	mutex_guard guard(&queue->sysfs_lock);
	// Tested with the lock held, and the lock is kept through the show call, so code that marks
	// the queue dying under the same lock cannot slip in between.
	if (queue_dying(queue))
		return -ENOENT;
	return file->show(object, page);
}

ssize_t
hctx_attr_show(kobject *kobj, sysfs_attribute *attr, char *page)
{
	// The kobject is embedded in the hardware context, so its address gives the context without a
	// lookup.
	mq_hw_context *hctx = container_of(kobj, mq_hw_context, kobj);
	return locked_show<mq_hw_context, hctx_file>(hctx, hctx->queue, attr, page);
}

ssize_t
ctx_attr_show(kobject *kobj, sysfs_attribute *attr, char *page)
{
	mq_sw_context *ctx = container_of(kobj, mq_sw_context, kobj);
	return locked_show<mq_sw_context, ctx_file>(ctx, ctx->queue, attr, page);
}

// The files are read-only by mode 0444; a write that gets here anyway fails with -EIO.
ssize_t
no_store(kobject *, sysfs_attribute *, const char *, size_t)
{
	return -EIO;
}

void
release_nothing(kobject *)
{
}

const sysfs_ops hctx_sysfs_ops = {.show = hctx_attr_show, .store = no_store};
const sysfs_ops ctx_sysfs_ops = {.show = ctx_attr_show, .store = no_store};
// The "mq" directory has no files of its own, since mq_ktype lists no attributes, so no show or
// store is needed.
const sysfs_ops mq_sysfs_ops = {.show = nullptr, .store = nullptr};

const ktype mq_ktype = {
	.release = release_nothing,
	.ops = &mq_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};
const ktype hctx_ktype = {
	.release = release_nothing,
	.ops = &hctx_sysfs_ops,
	.default_attributes = hctx_attributes,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};
const ktype ctx_ktype = {
	.release = release_nothing,
	.ops = &ctx_sysfs_ops,
	.default_attributes = ctx_attributes,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

// Has to run before hctx_exit, which nulls ctxs but leaves nr_ctx as it was, so the inner loop
// would follow a null pointer.
void
unregister_contexts(block_queue *queue)
{
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		// Skips contexts that were not registered, which lets this clean up after a registration
		// that stopped halfway.
		if (!(hctx->flags & MQ_F_SYSFS_UP))
			continue;
		// Children go before the directory that holds them.
		for (unsigned j = 0; j < hctx->nr_ctx; j++) {
			kobject_del(&hctx->ctxs[j]->kobj);
			kobject_put(&hctx->ctxs[j]->kobj);
		}
		kobject_del(&hctx->kobj);
		kobject_put(&hctx->kobj);
		hctx->flags &= ~MQ_F_SYSFS_UP;
	}
}

int
register_context(mq_hw_context *hctx)
{
	kobject_init(&hctx->kobj, &hctx_ktype);
	int err = kobject_add(&hctx->kobj, &hctx->queue->mq_kobject, "%u", hctx->queue_num);
	// Set even when kobject_add failed: the kobject is initialised and holds a reference, and
	// unregister_contexts drops it only if the flag is there.
	hctx->flags |= MQ_F_SYSFS_UP;
	// All are initialised before any is added. If an add fails midway, unregister_contexts still
	// deletes and puts every one of them, which needs initialised kobjects.
	for (unsigned j = 0; j < hctx->nr_ctx; j++)
		kobject_init(&hctx->ctxs[j]->kobj, &ctx_ktype);
	for (unsigned j = 0; !err && j < hctx->nr_ctx; j++) {
		mq_sw_context *ctx = hctx->ctxs[j];
		err = kobject_add(&ctx->kobj, &hctx->kobj, "cpu%u", ctx->cpu);
	}
	return err;
}

} // namespace

int
mq_sysfs_register(gendisk *disk)
{
	block_queue *queue = disk->queue;
	// This reference on the disk's kobject is held as long as the directory exists;
	// mq_sysfs_unregister drops it.
	kobject *parent = kobject_get(&disk_to_dev(disk)->kobj);
	kobject_init(&queue->mq_kobject, &mq_ktype);
	int err = kobject_add(&queue->mq_kobject, parent, "%s", "mq");
	if (err < 0) {
		// Nothing else has been registered yet, so giving back the two references is enough, and
		// mq_sysfs_unregister must not be called as well.
		kobject_put(&queue->mq_kobject);
		kobject_put(parent);
		return err;
	}
	(void)kobject_uevent(&queue->mq_kobject, KOBJ_ADD);
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		// A context without processors gets no directory, so the numbers may have gaps.
		if (!hctx->nr_ctx)
			continue;
		err = register_context(hctx);
		if (err) {
			// Takes down everything made so far, including the context that just failed, so the
			// caller must not unregister again after an error.
			mq_sysfs_unregister(disk);
			return err;
		}
	}
	return 0;
}

void
mq_sysfs_unregister(gendisk *disk)
{
	block_queue *queue = disk->queue;
	// The context directories lie inside "mq" and so go first.
	unregister_contexts(queue);
	(void)kobject_uevent(&queue->mq_kobject, KOBJ_REMOVE);
	kobject_del(&queue->mq_kobject);
	kobject_put(&queue->mq_kobject);
	// Pairs with the kobject_get in mq_sysfs_register.
	kobject_put(&disk_to_dev(disk)->kobj);
}

} // namespace kernel
