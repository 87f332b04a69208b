// The MDIO and I2C board-description lists. Locks: __mdio_board_lock guards the MDIO list,
// the writer side of __i2c_board_lock the I2C list and the first dynamic bus number.
#include <kernel/device/board_info.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

namespace kernel {

list_link __mdio_board_list = {&__mdio_board_list, &__mdio_board_list};
mutex __mdio_board_lock = MUTEX_INITIALIZER(__mdio_board_lock);
list_link __i2c_board_list = {&__i2c_board_list, &__i2c_board_list};
rw_semaphore __i2c_board_lock = RWSEM_INITIALIZER(__i2c_board_lock);
int __i2c_first_dynamic_bus_num;

int
mdio_board_info_register(const mdio_board_info *info, unsigned n)
{
	if (n > ~size_t(0) / sizeof(mdio_board_entry))
		return -ENOMEM;
	auto *entries = static_cast<mdio_board_entry *>(
		kzalloc(n * sizeof(mdio_board_entry), GFP_KERNEL));
	if (!entries)
		return -ENOMEM;
	mutex_guard guard(&__mdio_board_lock);
	for (unsigned i = 0; i < n; i++) {
		entries[i].board_info = info[i];
		list_add_tail(&entries[i].list, &__mdio_board_list);
	}
	return 0;
}

int
i2c_board_info_register(int busnum, const i2c_board_info *info, unsigned n)
{
	rwsem_write_guard guard(&__i2c_board_lock);
	if (busnum >= __i2c_first_dynamic_bus_num)
		__i2c_first_dynamic_bus_num = busnum + 1;
	for (unsigned i = 0; i < n; i++) {
		auto *devinfo = static_cast<i2c_devinfo *>(kzalloc(sizeof(i2c_devinfo), GFP_KERNEL));
		if (!devinfo)
			return -ENOMEM;
		devinfo->busnum = busnum;
		devinfo->board_info = info[i];
		list_add_tail(&devinfo->list, &__i2c_board_list);
	}
	return 0;
}

} // namespace kernel
