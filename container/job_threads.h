#pragma once

namespace qxv::container {

// How many threads one job may use: the deflater's workers, and whether
// writing runs behind on a thread of its own. With 1 a job does everything on
// its own thread, one step after the other. The bytes a job writes never
// depend on it.
unsigned JobThreads();
// 0 returns to the machine's cores. Tests and `qxvtr --threads` set it.
void SetJobThreads(unsigned threads);

}  // namespace qxv::container
