// Preloaded (LD_PRELOAD) into a program under test in place of the C library's sysinfo(2), so that
// a program shown no /proc reads fixed figures and never the host's: 64 MiB of memory, no swap.
#include <string.h>
#include <sys/sysinfo.h>

int sysinfo(struct sysinfo* info) {
  memset(info, 0, sizeof *info);
  info->totalram = 64ul << 20;
  info->mem_unit = 1;
  return 0;
}
