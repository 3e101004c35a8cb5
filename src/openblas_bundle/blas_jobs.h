#pragma once
// Where OpenBLAS runs the pieces of a parallel multiplication: on the OpenMP team of the thread
// that called it, the same worker threads ggml's CPU back end computes the rest of a pass on.
// OpenBLAS's own workers would otherwise spin for a while after each multiplication while the
// team computes the next operation, and the two pools would take turns on the same cores.

#include <cstddef>

namespace parlivo::openblas_bundle {

// OpenBLAS's job function and caller-managed threading callback (its cblas.h types).
using BlasJob = void (*)(int thread_num, void* job_data, int job_argument);
using BlasJobRunner = void (*)(int sync, BlasJob job, int job_count, size_t job_size, void* jobs, int job_argument);

// Runs `job_count` jobs at once, each on its own thread, and returns when all are done. The jobs
// of one multiplication wait for each other, so none may wait for another's thread to be free.
void run_blas_jobs(int sync, BlasJob job, int job_count, size_t job_size, void* jobs, int job_argument);

}  // namespace parlivo::openblas_bundle
