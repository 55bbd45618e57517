#include <benchmark/benchmark.h>

#include "platform/random.hpp"
#include "rules/ticket.hpp"

namespace {

// Dealing one ticket, as every card and every computer player does at round start.
void BM_DealTicket(benchmark::State& state) {
  tambola::SeededRandom random(2024);
  for (auto _ : state) {
    tambola::Ticket t = tambola::deal_ticket(random);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_DealTicket);

}  // namespace

BENCHMARK_MAIN();
