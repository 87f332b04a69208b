// What the superblock files share among themselves.
#pragma once

#include <lib/list.h>

namespace kernel {

struct superblock;

// Every superblock in creation order (super_link).
extern list_link super_blocks;

// Drops a passive reference; the last one unlinks and frees the superblock.
void put_super(superblock *sb);

} // namespace kernel
