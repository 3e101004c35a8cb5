#include "openblas_bundle/blas_jobs.h"

#include <omp.h>

#include <thread>
#include <vector>

namespace parlivo::openblas_bundle {

void run_blas_jobs(int, BlasJob job, int job_count, size_t job_size, void* jobs, int job_argument) {
  auto run = [&](int index) { job(index, static_cast<char*>(jobs) + static_cast<size_t>(index) * job_size, job_argument); };
#pragma omp parallel num_threads(job_count)
  {
    // A smaller team (a call from inside a parallel region, a thread limit) gets threads of its
    // own for the jobs it has no member for.
    const int team = omp_get_num_threads();
    const int member = omp_get_thread_num();
    std::vector<std::thread> extra;
    if (member == 0)
      for (int index = team; index < job_count; ++index) extra.emplace_back(run, index);
    run(member);
    for (std::thread& thread : extra) thread.join();
  }
}

}  // namespace parlivo::openblas_bundle
