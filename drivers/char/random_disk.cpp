// Entropy from disks: the timing of each completed disk request, mixed with the disk's
// number and credited by how unpredictable the gaps between completions are.
#include <kernel/block/genhd.h>
#include <kernel/mm/slab/slab.h>

#include "random_pool.h"

namespace kernel {

struct disk_timer_state {
	timer_event_state timer;
};

disk_timer_state *
random_disk_state_init()
{
	return static_cast<disk_timer_state *>(kzalloc(sizeof(disk_timer_state), GFP_KERNEL));
}

void
add_disk_randomness(gendisk *disk)
{
	if (!disk || !disk->random)
		return;
	// Numbers above 0x100 keep disk events apart from input events' codes.
	timer_event_randomness(&disk->random->timer, 0x100 + disk_devt(disk));
}

} // namespace kernel
