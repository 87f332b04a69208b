// What writeback and readahead use of other subsystems: the page cache, its page lock, the
// LRU lists, buffer heads and the inode flusher threads.
#pragma once

#include <kernel/buffer_head.h>
#include <kernel/fs_writeback.h>
#include <kernel/gfp.h>
#include <kernel/mm_types.h>
#include <kernel/page_alloc.h>
#include <kernel/pagemap.h>
#include <kernel/swap.h>
#include <kernel/types.h>
#include <kernel/work_queue.h>
#include <lib/list.h>
