// The module's cost per request, measured by a plain timing loop where
// Google Benchmark is not to be had (the Windows build, under Wine): the
// module is loaded as a host loads it; rounds take every case in turn, and
// each case is reported by its median over the rounds, as a ratio to the
// floor (one bare read of the block) measured in the same rounds.
//   agent_timing_loop [--smoke] [ROUNDS]
// --smoke runs each case once and checks its answer, timing nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "bench/bench_cases.h"
#include "sensors/sensor_snapshot.h"

int main(int argc, char **argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int rounds = argc > 1 && !smoke ? atoi(argv[1]) : 15;
  BenchRig rig;
  if (!SetUpBench(&rig)) return 1;
  if (smoke) return RunOnce(rig.cases, rig.block.get(), &rig.module) ? 0 : 1;
  const std::vector<BenchCase> &cases = rig.cases;
  PublishedBlock &block = *rig.block;
  Module &module = rig.module;

  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> samples(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      Prepare(cases[i], &block, &module);
      // As many requests as take about 20 ms, found afresh each round.
      long count = 1;
      double elapsed = 0;
      for (;; count *= 2) {
        Clock::time_point start = Clock::now();
        for (long n = 0; n < count; ++n)
          if (!cases[i].run()) {
            fprintf(stderr, "%s: wrong answer\n", cases[i].name.c_str());
            return 1;
          }
        elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (elapsed > 20e6) break;
      }
      samples[i].push_back(elapsed / static_cast<double>(count));
    }
  }
  std::vector<double> medians;
  for (std::vector<double> &times : samples) {
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
  }
  char how[128];
  snprintf(how, sizeof how, "In process, timing loop, median of %d interleaved rounds:", rounds);
  PrintRatios(cases, medians, how);
  return 0;
}
