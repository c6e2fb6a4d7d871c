// SPDX-License-Identifier: Apache-2.0
// Links only where Google Benchmark was compiled on this build's C++ standard library:
// AddCustomContext takes std::string.
#include <benchmark/benchmark.h>

#include <string>

int main(int argc, char** argv) {
  benchmark::AddCustomContext(std::string("check"), std::string("prebuilt"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
