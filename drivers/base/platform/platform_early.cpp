// Early platform drivers: board start-up code may register drivers of a class and devices
// before the driver core exists and probe them by hand. A driver's option on the command
// line ("<driver>[.<id>][,<text>]") puts it first and picks the instance it gets. The early
// devices are kept on a list through their managed-resource list head, unused until the
// device is initialised; early_board_cleanup unlinks them when the platform bus starts.
// Everything here runs on the boot path, one step after another.
#include <kernel/device/platform_device.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/printk/printk.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/kasprintf.h>

namespace kernel {

namespace {

list_link early_board_driver_list = {&early_board_driver_list, &early_board_driver_list};
list_link early_board_device_list = {&early_board_device_list, &early_board_device_list};

platform_device *
early_device_of(list_link *link)
{
	return to_platform_device(reinterpret_cast<device *>(
		reinterpret_cast<char *>(link) - __builtin_offsetof(device, devres_head)));
}

early_board_driver *
early_driver_of(list_link *link)
{
	return reinterpret_cast<early_board_driver *>(reinterpret_cast<char *>(link) -
						      __builtin_offsetof(early_board_driver, list));
}

bool
early_matches(platform_device *pdev, early_board_driver *edrv)
{
	return platform_bus_type.match(&pdev->dev, &edrv->pdrv->driver);
}

platform_device *
early_match(early_board_driver *edrv, int id)
{
	for (list_link *l = early_board_device_list.next; l != &early_board_device_list; l = l->next) {
		platform_device *pdev = early_device_of(l);
		if (early_matches(pdev, edrv) && pdev->id == id)
			return pdev;
	}
	return nullptr;
}

// Whether the driver has devices with an id of at least id.
int
early_left(early_board_driver *edrv, int id)
{
	int n = 0;
	for (list_link *l = early_board_device_list.next; l != &early_board_device_list; l = l->next) {
		platform_device *pdev = early_device_of(l);
		if (early_matches(pdev, edrv) && pdev->id >= id)
			n++;
	}
	return n;
}

// Gives the device the name it will have on the bus, for dev_name and messages.
int
early_name(platform_device *pdev)
{
	if (pdev->dev.init_name || !slab_allocator_ready())
		return 0;
	if (pdev->id != PLATFORM_DEVID_NONE)
		pdev->dev.init_name = kasprintf(GFP_KERNEL, "%s.%d", pdev->name, pdev->id);
	else
		pdev->dev.init_name = kasprintf(GFP_KERNEL, "%s", pdev->name);
	return pdev->dev.init_name ? 0 : -ENOMEM;
}

// One pass at id: the number probed, or -ENODEV when no driver of the class has devices
// left from this id on (-ENOMEM when naming fails).
int
probe_id(const char *class_str, int id, int nr_probe)
{
	int n = 0, left = 0;
	for (list_link *l = early_board_driver_list.next; l != &early_board_driver_list; l = l->next) {
		early_board_driver *edrv = early_driver_of(l);
		if (strcmp(class_str, edrv->class_str))
			continue;
		int match_id;
		if (id == EARLY_BOARD_ID_UNSET) {
			match_id = edrv->requested_id;
			left = 1;
		} else {
			match_id = id;
			left += early_left(edrv, id);
			if (edrv->requested_id == id)
				match_id = EARLY_BOARD_ID_UNSET;	// taken in the first pass
		}
		platform_device *match = nullptr;
		if (match_id == EARLY_BOARD_ID_ERROR)
			printk(KERN_WARNING "%s: unable to parse %s parameter\n", class_str,
			       edrv->pdrv->driver.name);
		else if (match_id != EARLY_BOARD_ID_UNSET)
			match = early_match(edrv, match_id);
		if (match) {
			if (early_name(match))
				return -ENOMEM;
			if (edrv->pdrv->probe(match))
				printk(KERN_WARNING "%s: unable to probe %s early.\n", class_str,
				       match->name);
			else
				n++;
		}
		if (n >= nr_probe)
			break;
	}
	return left ? n : -ENODEV;
}

} // namespace

int
early_board_driver_register(early_board_driver *edrv, char *buf)
{
	if (!edrv->list.next) {
		list_init(&edrv->list);
		list_add_tail(&edrv->list, &early_board_driver_list);
	}
	const char *name = edrv->pdrv->driver.name;
	size_t n = strlen(name);
	if (!buf || strncmp(buf, name, n))
		return 0;

	// The driver named last on the command line goes first.
	list_del(&edrv->list);
	list_add(&edrv->list, &early_board_driver_list);
	if (buf[n] == '\0' || buf[n] == ',') {
		edrv->requested_id = PLATFORM_DEVID_NONE;
	} else {
		size_t digits = buf[n] == '.' ? strspn(buf + n + 1, "0123456789") : 0;
		if (!digits) {
			edrv->requested_id = EARLY_BOARD_ID_ERROR;
			n = 0;
		} else {
			u64 id = 0;
			(void)kstrto_parse_digits(buf + n + 1, 10, &id);
			edrv->requested_id = int(id);
			n += strcspn(buf + n + 1, ",") + 1;
		}
	}
	if (buf[n] == ',')
		n++;
	if (edrv->bufsize > 0) {
		size_t room = size_t(edrv->bufsize);
		size_t len = strlen(buf + n) + 1;
		memcpy(edrv->buffer, buf + n, len < room ? len : room);
		edrv->buffer[room - 1] = '\0';
	}
	return 0;
}

void
early_board_devices_add(platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		device *dev = &devs[i]->dev;
		if (dev->devres_head.next)
			continue;
		dev->power_initialized = true;
		list_init(&dev->devres_head);
		list_add_tail(&dev->devres_head, &early_board_device_list);
	}
}

void
early_board_drivers_register_all(const char *class_str)
{
	char text[64];
	strlcpy(text, class_str, sizeof text);
	early_options_parse(text);
}

int
early_board_drivers_probe(const char *class_str, int nr_probe, int user_only)
{
	int n = 0;
	for (int id = EARLY_BOARD_ID_UNSET; n < nr_probe; id++) {
		int k = probe_id(class_str, id, nr_probe - n);
		if (k < 0)
			break;
		n += k;
		if (user_only)
			break;
	}
	return n;
}

void
early_board_cleanup()
{
	list_link *l = early_board_device_list.next;
	while (l != &early_board_device_list) {
		list_link *next = l->next;
		list_del(l);
		l->next = l->prev = nullptr;
		l = next;
	}
	list_init(&early_board_device_list);
}

} // namespace kernel
