// The repository matching alone, for repositories of 500, 5,000 and 50,000
// entries laid out as scripts/benchmark lays them out: eight boards with four
// versions each, spread among entries for other boards.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/repository.h"
#include "jobs/inventory_printer.h"
#include "support/text_format.h"

namespace {

using namespace zorbex;

// Boards 0 to 7 must be numbered alike here, in repository_text and in adapter_key: board b has
// device id 0x1010 + b and PSID number 8 + b.
constexpr int boards = 8;
const char* const versions[] = {"16.34.1002", "16.35.1012", "16.35.2000", "16.36.1000"};
// Must equal the number of strings in versions, because the remainder by it is the index into that
// array.
constexpr int versions_per_board = 4;

// Builds the whole document in memory. The result depends on the entry count alone, so every run
// matches against the same text.
std::string repository_text(int entries) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firmware>\n";
    const int own = boards * versions_per_board;
    int next_own = 0;
    for (int k = 0; k < entries; ++k) {
        // Spreads the 32 matching entries evenly, at most one per position. With 500 entries the
        // thresholds next_own * 500 / 32 are 0, 15, 31, 46 and so on up to 484, so all 32 find a
        // place. The first test stops this branch once they are used up.
        if (next_own < own && k >= next_own * entries / own) {
            const int b = next_own / versions_per_board;
            const char* v = versions[next_own % versions_per_board];
            ++next_own;
            doc += strprintf(
                "    <image name=\"Adapter board %d\" venid=\"15B3\" devid=\"%04X\" "
                "subvenid=\"15B3\" PSID=\"MT_%010d\" subdevid=\"0006\" rom=\"%s\" "
                "fwFile=\"fw-%d-%s.bin\"/>\n",
                b, 0x1010 + b, 8 + b, v, b, v);
        } else {
            // Even positions reuse the device ids of boards 0, 2, 4 and 6 (k = 2 gives 0x1012), so
            // a matcher cannot reject them by device id alone. The subsystem device id 0001 and
            // PSID numbers from 1000000 up still keep them from equalling any adapter key.
            const int devid = k % 2 ? 0x1100 + k % 200 : 0x1010 + k % 8;
            doc += strprintf(
                "    <image name=\"Other board %d\" venid=\"15B3\" devid=\"%04X\" "
                "subvenid=\"15B3\" PSID=\"MT_%010d\" subdevid=\"0001\" rom=\"1.%d.%d\" "
                "fwFile=\"other-%d.bin\"/>\n",
                k, devid, 1000000 + k, k % 50, k % 1000, k);
        }
    }
    return doc + "</firmware>\n";
}

/// The repository file of this many entries, written once per size.
const std::string& repository_file(int entries) {
    // Map nodes do not move when another size is added, so a reference returned earlier stays
    // valid.
    static std::map<int, std::string> files;
    auto [at, added] = files.try_emplace(entries);
    if (added) {
        char name[] = "/tmp/zorbex-repository-benchmark-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone reads it.
        std::ofstream(name) << repository_text(entries);
        at->second = name;
        // Registered after the static map is constructed, so it runs before the map is destroyed
        // and can still read the paths.
        std::atexit([] {
            for (const auto& [size, path] : files) std::remove(path.c_str());
        });
    }
    return at->second;
}

// Vendor, device, subsystem vendor, subsystem device and PSID, joined by dashes: board 0 gives
// 15B3-1010-15B3-0006-MT_0000000008. If this drifts from repository_text, the benchmarks time
// searches that find nothing.
std::string adapter_key(int board) {
    return strprintf("15B3-%04X-15B3-0006-MT_%010d", 0x1010 + board, 8 + board);
}

/// Reading the file and matching one adapter: what collect_repository_entries
/// does, and what a run used to do for every adapter.
void read_and_match_one_adapter(benchmark::State& state) {
    const std::string& path = repository_file(static_cast<int>(state.range(0)));
    // Allocated once outside the timed loop and reused, so its cost is not measured.
    std::vector<repository_entry> entries(max_fw_entries);
    int board = 0;
    const console quiet(true);
    const event_log no_log;
    inventory_printer events(quiet, no_log);
    for (auto _ : state) {
        // Collecting starts at the index held in count, so without this reset later iterations
        // would append to a filling table.
        int32_t count = 0;
        collect_repository_entries(path.c_str(), adapter_key(board), "15B3", "0006", entries, count,
                                   events);
        benchmark::DoNotOptimize(count);
        // Taking the boards in turn averages over matches near the start and near the end of the
        // file.
        board = (board + 1) % boards;
    }
}

/// Reading the file into memory, once per run.
void read_once(benchmark::State& state) {
    const std::string& path = repository_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The index is also destroyed within the iteration, so the time covers freeing it as well
        // as loading it.
        std::optional<repository_index> index = repository_index::load(path.c_str());
        benchmark::DoNotOptimize(index);
    }
}

/// One adapter's entries from memory, once per adapter.
void match_from_memory(benchmark::State& state) {
    const std::string& path = repository_file(static_cast<int>(state.range(0)));
    const std::optional<repository_index> index = repository_index::load(path.c_str());
    if (!index) {
        // SkipWithError only marks the run as failed; the return is what keeps the code below from
        // using an empty optional.
        state.SkipWithError("the repository file cannot be read");
        return;
    }
    std::vector<repository_entry> entries(max_fw_entries);
    int board = 0;
    const console quiet(true);
    const event_log no_log;
    inventory_printer events(quiet, no_log);
    for (auto _ : state) {
        int32_t count = 0;
        index->collect(adapter_key(board), "15B3", "0006", entries, count, events);
        benchmark::DoNotOptimize(count);
        board = (board + 1) % boards;
    }
}

BENCHMARK(read_and_match_one_adapter)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(read_once)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(match_from_memory)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
