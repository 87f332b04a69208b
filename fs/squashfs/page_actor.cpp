// Output actors: where a decoder writes a block, 4096 bytes at a time. Plain actors walk an
// array of buffers (the caches, the table loader, the options block); page actors walk an
// array of page-cache pages. Every page is permanently mapped, so handing out a page's
// kernel address is all the mapping there is; pageaddr still marks the page in use.
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>

#include "squashfs.h"

namespace kernel {

namespace {

void *
actor_buffer_first(squashfs_output_actor *actor)
{
	actor->next_page = 1;
	return actor->buffer[0];
}

void *
actor_buffer_next(squashfs_output_actor *actor)
{
	return actor->next_page == actor->pages_count ? nullptr : actor->buffer[actor->next_page++];
}

void
actor_buffer_finish(squashfs_output_actor *)
{
}

void
actor_page_unmap(squashfs_output_actor *actor)
{
	actor->pageaddr = nullptr;
}

void *
actor_page_map(squashfs_output_actor *actor, page *pg)
{
	actor->pageaddr = page_address(pg);
	return actor->pageaddr;
}

void *
actor_page_first(squashfs_output_actor *actor)
{
	actor->next_page = 1;
	return actor_page_map(actor, actor->pages[0]);
}

void *
actor_page_next(squashfs_output_actor *actor)
{
	actor_page_unmap(actor);
	if (actor->next_page == actor->pages_count)
		return nullptr;
	return actor_page_map(actor, actor->pages[actor->next_page++]);
}

void
actor_page_finish(squashfs_output_actor *actor)
{
	actor_page_unmap(actor);
}

squashfs_output_actor *
actor_alloc(int pages, int length, void *(*first)(squashfs_output_actor *),
	    void *(*next)(squashfs_output_actor *), void (*finish)(squashfs_output_actor *))
{
	auto *actor = static_cast<squashfs_output_actor *>(kzalloc(sizeof(squashfs_output_actor), GFP_KERNEL));
	if (!actor)
		return nullptr;
	actor->pages_count = pages;
	actor->length = length ? length : pages * int(SQUASHFS_PAGE_SIZE);
	actor->squashfs_first_page = first;
	actor->squashfs_next_page = next;
	actor->squashfs_finish_page = finish;
	return actor;
}

} // namespace

squashfs_output_actor *
squashfs_actor_create(void **buffer, int pages, int length)
{
	squashfs_output_actor *actor = actor_alloc(pages, length, actor_buffer_first, actor_buffer_next,
						   actor_buffer_finish);
	if (actor)
		actor->buffer = buffer;
	return actor;
}

squashfs_output_actor *
squashfs_page_actor_create(page **pages, int count, int length)
{
	squashfs_output_actor *actor = actor_alloc(count, length, actor_page_first, actor_page_next,
						   actor_page_finish);
	if (actor)
		actor->pages = pages;
	return actor;
}

void
squashfs_actor_free(squashfs_output_actor *actor)
{
	kfree(actor);
}

} // namespace kernel
