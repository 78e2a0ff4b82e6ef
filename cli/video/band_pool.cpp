/*
 * Finds the cores this process may use and clamps a requested band count to between 1 and
 * kMaxBands.
 */
#include "cli/video/band_pool.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tonalith::cli {

int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask may allow fewer cores than the machine has, so hardware_concurrency is
    // only the fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// For example, 0 requested on 8 cores gives 8 bands, and 100 requested gives 64.
int BandCount(int requested, int cores) { return std::clamp(requested > 0 ? requested : cores, 1, kMaxBands); }

}  // namespace tonalith::cli
