# The router image, vemlo-router.bin, for the FPU profile (--cpu 24kf): the same kernel and
# layout as vemlo-flash.bin, with a root of busybox (its applets as links in /bin) and
# iproute2's ip with the libraries it needs (busybox's shell runs its own applets first, so
# this one is /bin/ip by path), and router/init as /sbin/init (a
# writable root, /dev from the kernel's devices, devpts, /var, eth0, telnetd once root has a
# password, a shell on the console). vemlo-router.manifest lists what it holds. Without the
# fetched Debian programs there is no router image.
set(router_debian_programs bin/busybox bin/ip usr/bin/ipcmk usr/bin/ipcs usr/bin/ipcrm)
set(router_dir ${usr_dir}/init/router)
set(router_etc passwd 0644 group 0644 shadow 0600 hostname 0644 mdev.conf 0644
	network.conf 0644
	udhcpc/default.script 0755)

if(EXISTS ${debian_root}/.fetched)
	string(CONCAT router_text "${console_text}"
		"dir bin 0755 0 0\ndir dev 0755 0 0\ndir etc 0755 0 0\ndir lib 0755 0 0\n"
		"dir overlay 0755 0 0\ndir proc 0555 0 0\ndir rom 0755 0 0\ndir root 0700 0 0\n"
		"dir sys 0555 0 0\ndir tmp 1777 0 0\ndir var 0755 0 0\ndir usr/bin 0755 0 0\n"
		"nod dev/console 0600 0 0 c 5 1\nnod dev/tty 0666 0 0 c 5 0\n"
		"nod dev/null 0666 0 0 c 1 3\n"
		"file sbin/init ${router_dir}/init 0755 0 0\n"
		"slink etc/resolv.conf /var/run/resolv.conf 0777 0 0\n")
	set(router_files ${router_dir}/init ${console_files})
	while(router_etc)
		list(POP_FRONT router_etc name mode)
		string(APPEND router_text "file etc/${name} ${router_dir}/etc/${name} ${mode} 0 0\n")
		list(APPEND router_files ${router_dir}/etc/${name})
	endwhile()
	foreach(program ${router_debian_programs})
		string(APPEND router_text "debian ${program}\n")
		list(APPEND router_files ${debian_root}/${program})
	endforeach()
	string(APPEND router_text "applets bin/busybox bin\n")

	set(router_list ${CMAKE_CURRENT_BINARY_DIR}/rootfs/vemlo-router.list)
	set(router_image ${CMAKE_BINARY_DIR}/vemlo-router.squashfs)
	set(router_manifest ${CMAKE_BINARY_DIR}/vemlo-router.manifest)
	set(router_flash ${CMAKE_BINARY_DIR}/vemlo-router.bin)
	file(GENERATE OUTPUT ${router_list} CONTENT "${router_text}")
	add_custom_command(OUTPUT ${router_image} ${router_manifest}
		COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/rootfs-image
			--output ${router_image} --manifest ${router_manifest}
			--debian-root ${debian_root} --mksquashfs ${MKSQUASHFS} ${router_list}
		DEPENDS ${PROJECT_SOURCE_DIR}/tools/rootfs-image ${router_list} ${router_files}
			${debian_root}/.fetched
		COMMENT "Writing the router's root file system image vemlo-router.squashfs")
	add_custom_command(OUTPUT ${router_flash}
		COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/flash-image --quiet
			--output ${router_flash} --kernel $<TARGET_FILE:vemlo-flash>
			--squashfs ${router_image} --mkimage ${MKIMAGE} --mksquashfs ${MKSQUASHFS}
			--say-room
		DEPENDS ${PROJECT_SOURCE_DIR}/tools/flash-image ${router_image} vemlo-flash
		COMMENT "Writing the router's flash image vemlo-router.bin")
	add_custom_target(vemlo-router-image ALL DEPENDS ${router_flash})
endif()
