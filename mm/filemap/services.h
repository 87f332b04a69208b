// What the page cache uses of other subsystems: dirty accounting, writeback and readahead
// (mm/writeback), the file times and set-user-ID removal of the VFS attribute code, the
// buffer heads that are a page's private data, page-fault disabling and the working-set
// detection of reclaim.
#pragma once

#include <kernel/attr.h>
#include <kernel/buffer_head.h>
#include <kernel/pagefault.h>
#include <kernel/swap.h>
#include <kernel/types.h>
#include <kernel/writeback.h>
