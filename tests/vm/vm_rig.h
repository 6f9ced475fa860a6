// A small virtual machine for tests that need a kernel of their own: cgroup
// v2 with the memory controller, machine-wide OOMs, swap on zram, adj -1000.
// vm_boot() boots Debian's cloud kernel (unpacked by scripts/deps.sh into a
// cache outside the tree) under qemu with an initramfs made here: busybox,
// the programs asked for with the libraries ldd names, the files asked for,
// and an /init that mounts proc, sysfs, devtmpfs and cgroup2, enables
// +memory, optionally adds zram swap, then runs one shell command. Everything
// the guest writes to its console comes back in VmRun::console. Start with
// VmBoot and vm_boot(); README.md in this folder has an example.
#pragma once

#include <string>
#include <vector>

// Where the kernel and its modules are, and the qemu to boot them with.
struct VmKernel {
    std::string qemu;        // qemu-system-x86_64
    std::string image;       // .../boot/vmlinuz-<release>
    std::string modules_dir; // .../lib/modules/<release>
    std::string release;     // e.g. 6.1.0-59-cloud-amd64
    std::string busybox;     // a static busybox
    bool kvm = false;        // guests boot with KVM (tried once; else TCG)
};

// Finds the pieces; false with the reason (for GTEST_SKIP) when one is missing.
// The cache is $KILLRANK_VM_CACHE, else /var/cache/killrank-vm, else
// $XDG_CACHE_HOME/killrank-vm (~/.cache/killrank-vm), each holding `current`.
bool find_vm_kernel(VmKernel &kernel, std::string &why_not);

// The earlyoom binary the tests run: the copy scripts/deps.sh unpacked into
// the same cache (`earlyoom/usr/bin/earlyoom`; the package itself is never
// installed, since it would start a real OOM killer on the machine), else one
// on PATH; empty when there is none.
std::string find_earlyoom();

// A file of the initramfs: copied from `host_path`, or `content` when that is empty.
struct VmFile {
    std::string guest_path; // absolute
    std::string host_path;
    std::string content;
    unsigned mode = 0644;
};

// A host executable placed at `guest_path`, with every library ldd names
// (and the dynamic loader) at the same paths in the guest.
struct VmProgram {
    std::string host_path;
    std::string guest_path;
};

struct VmBoot {
    std::string command;             // run by /bin/sh -c as the last step of /init
    std::vector<VmProgram> programs;
    std::vector<VmFile> files;
    int zram_swap_mib = 0;           // > 0: zram0 of that size as swap before the command
    int memory_mib = 512;
    int cpus = 1;
    int timeout_seconds = 60;        // wall time for the whole boot; qemu is killed after it
    std::string kernel_args;         // appended to console=ttyS0 panic=-1 loglevel=1 ...
};

struct VmRun {
    std::string console;      // all the serial console showed, CRs removed
    int exit_code = -1;       // the command's exit status, -1 if the guest never said
    bool panicked = false;    // "Kernel panic" on the console
    bool timed_out = false;   // qemu was killed after timeout_seconds
    double seconds = 0;       // wall time of the boot
};

// Builds the initramfs in a fresh temporary directory, boots, waits for qemu
// to end (the guest powers off after the command, or reboots into qemu's
// exit on a panic), removes the directory. False with `error` when the
// initramfs could not be made or qemu could not start; a panic or a timeout
// is not an error (see VmRun).
bool vm_boot(const VmKernel &kernel, const VmBoot &boot, VmRun &run, std::string &error);

// The console lines that begin with `prefix`, prefix removed, in order.
std::vector<std::string> vm_lines(const VmRun &run, const std::string &prefix);

// The kernel modules for zram swap on the cloud kernel, in load order.
extern const char *const vm_zram_modules[3];
