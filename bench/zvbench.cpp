// zvbench: what the library costs a host, measured against the simulator.
//
//   zvbench latency  [--baud B] [--count N] [--label L] [--out DIR]
//   zvbench upgrade  [--baud B] [--records R,...] [--label L] [--out DIR]
//   zvbench idle     [--devices N,...] [--seconds S] [--label L] [--out DIR]
//   zvbench scale    [--devices N,...] [--seconds S] [--label L] [--out DIR]
//   zvbench alloc    [--count N] [--label L] [--out DIR]           (native build only)
//
// Run it under tests/with-zvsim.sh: it adds its devices through ZVSIM_CONTROL. --baud
// tells it the rate the simulator paces at (0: unpaced), so that it can state the wire
// time of each exchange; it does not change the simulator. Every table line gives the
// figure beside its limit; nothing here judges the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlatform.h"
#include "support/DwxImages.h"
#include "support/SimControl.h"
#include "zavurudiv.h"

namespace zvbench {
namespace {

using Clock = std::chrono::steady_clock;
using zvtest::SimControl;
using zvtest::SimDevice;

// The worker's cycle: a 5 ms stop wait and a 1 ms transmit wait.
constexpr double kCycleMs = 6.0;
// WireMs counts every byte, overhead included, as this many bit times.
constexpr int kBitsPerByte = 10;
constexpr size_t kRequestOverhead = 7;  // start, length (2), tag, code (2), checksum
constexpr size_t kResponseOverhead = 8; // as the request, plus the status byte
constexpr size_t kStatusWords = 8;      // the simulator's default status words
constexpr size_t kControlWords = 64;
constexpr size_t kCalibrationSize = ZAVURUDIV_CALIBRATION_SIZE;
constexpr double kUpgradeSleepsMs = 10 * 100.0; // ten run-application repeats, 100 ms apart

// The command line as parsed. Empty device or record lists mean that each benchmark takes its own
// default: 1, 16 and 64 devices for idle, 1, 8 and 32 for scale, 171 records for upgrade. An empty
// `out` means that no files are written.
struct Args {
    std::string mode;
    unsigned baud = 0;
    size_t count = 2000;
    double seconds = 10;
    std::vector<int> devices;
    std::vector<int> records;
    std::string label = kPlatformName;
    std::string out;
};

// Splits a comma list into integers. "1,16" gives 1, then 16; the last item ends at the end of the
// text, which puts `at` past it and ends the loop. A trailing comma adds nothing, but an empty
// item between two commas makes std::stoi throw, which main reports.
std::vector<int> ParseList(const std::string& text) {
    std::vector<int> values;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        values.push_back(std::stoi(text.substr(at, end - at)));
        at = end + 1;
    }
    return values;
}

// Takes the mode first, then options strictly in pairs of key and value. The mode itself is
// checked in main, and an option the chosen mode does not use is accepted and ignored.
Args ParseArgs(int argc, char** argv) {
    if (argc < 2) {
        throw std::runtime_error("usage: zvbench latency|upgrade|idle|scale|alloc [options]");
    }
    Args args;
    args.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc) {
            throw std::runtime_error("missing value after " + key);
        }
        const std::string value = argv[++i];
        if (key == "--baud") {
            args.baud = static_cast<unsigned>(std::stoul(value));
        } else if (key == "--count") {
            args.count = std::stoul(value);
        } else if (key == "--seconds") {
            args.seconds = std::stod(value);
        } else if (key == "--devices") {
            args.devices = ParseList(value);
        } else if (key == "--records") {
            args.records = ParseList(value);
        } else if (key == "--label") {
            args.label = value;
        } else if (key == "--out") {
            args.out = value;
        } else {
            throw std::runtime_error("unknown option " + key);
        }
    }
    return args;
}

// Time the bytes take at the given rate, or 0 for an unpaced link. A GetStatus exchange is 7 + 8 +
// 32 = 47 bytes, so at 115200 baud it takes 470 bits, about 4.08 ms.
double WireMs(size_t bytes, unsigned baud) {
    return baud == 0 ? 0.0 : 1000.0 * static_cast<double>(bytes * kBitsPerByte) / baud;
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An open device on a simulated port of its own; closed and removed again at the end.
class BenchDevice {
public:
    // The port must be named before the open, because the library finds the simulator's link
    // through that name. The SimControl is kept by reference and has to outlive the device.
    explicit BenchDevice(SimControl& sim) : sim_(sim), device_(sim.AddDevice()) {
        NameSimulatedPort(device_.com);
        const int32_t result = ZAVURUDIV_OpenDevice(&handle_, device_.com);
        if (result != 0) {
            // The destructor does not run when a constructor throws, so the simulated device is
            // removed here by hand.
            sim_.RemoveDevice(device_.dev);
            throw std::runtime_error("open of COM" + std::to_string(device_.com) + " failed: " +
                                     std::to_string(result));
        }
    }
    // Reverse order of construction: the library lets go of the port before the simulator drops
    // the device behind it.
    ~BenchDevice() {
        ZAVURUDIV_CloseDevice(handle_);
        sim_.RemoveDevice(device_.dev);
    }
    // A copy would close the same handle and remove the same device a second time.
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    int32_t handle() const { return handle_; }
    int dev() const { return device_.dev; }

private:
    SimControl& sim_;
    SimDevice device_;
    int32_t handle_ = 0;
};

// One kind of exchange, with what it puts on the wire.
struct Exchange {
    const char* name;
    // Both sizes include the frame overhead, so their sum can go straight into WireMs.
    size_t requestBytes;
    size_t responseBytes;
    // Takes the device handle and returns the library's result, where 0 is success.
    std::function<int32_t(int32_t)> run;
};

// Builds the exchanges that Latency and Alloc time. The buffers are static so that the lambdas
// need no captures and stay valid after the return; all exchanges share them, so they must run on
// one thread at a time. Scale gives each of its threads a buffer of its own instead.
std::vector<Exchange> Exchanges() {
    static int32_t words[128];
    static int32_t control[kControlWords];
    static uint8_t sector[kCalibrationSize];
    static uint32_t count;
    for (size_t i = 0; i < kControlWords; ++i) {
        // Repeats the index in all four bytes of the word: word 3 is 0x03030303. The largest,
        // 0x3F3F3F3F, still fits a positive int32_t.
        control[i] = static_cast<int32_t>(i * 0x01010101u);
    }
    return {
        {"GetStatus", kRequestOverhead, kResponseOverhead + kStatusWords * 4,
         [](int32_t h) { return ZAVURUDIV_GetStatus(h, words, 128, &count); }},
        {"SetControl64", kRequestOverhead + kControlWords * 4, kResponseOverhead,
         [](int32_t h) { return ZAVURUDIV_SetControl(h, control, kControlWords); }},
        {"ReadCalibration", kRequestOverhead, kResponseOverhead + kCalibrationSize,
         [](int32_t h) { return ZAVURUDIV_ReadCalibrationSector(h, sector); }},
    };
}

// Picks a measured sample and does not interpolate. The input must be sorted ascending. For ten
// samples, q = 0.5 gives index 5, the sixth smallest; the clamp keeps q = 1 on the last one. An
// empty list gives 0.
double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0;
    }
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())));
    return sorted[index];
}

// Returns null when no output directory was given, so callers test the result before writing. An
// existing file of that name is emptied, and the caller closes the file.
FILE* OpenOut(const Args& args, const std::string& name) {
    if (args.out.empty()) {
        return nullptr;
    }
    const std::string path = args.out + "/" + name;
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    return file;
}

// Appends one line to DIR/NAME, writing HEADER first when the file is new.
void AppendRow(const Args& args, const std::string& name, const char* header, const std::string& row) {
    if (args.out.empty()) {
        return;
    }
    const std::string path = args.out + "/" + name;
    // The check has to come before the append, because opening with "a" creates the file and would
    // hide that it was new. Later runs add their rows below the same header, so runs with
    // different labels collect in one table.
    FILE* probe = std::fopen(path.c_str(), "r");
    const bool fresh = probe == nullptr;
    if (probe != nullptr) {
        std::fclose(probe);
    }
    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    if (fresh) {
        std::fprintf(file, "%s\n", header);
    }
    std::fprintf(file, "%s\n", row.c_str());
    std::fclose(file);
}

#ifdef __MINGW32__
#define ZV_PRINTF gnu_printf // libstdc++ builds use mingw's C99 printf
#else
#define ZV_PRINTF printf
#endif
// Declared apart from the definition because GCC does not accept the attribute on a function
// definition. It lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(ZV_PRINTF, 1, 2)));
std::string Format(const char* format, ...) {
    char line[1024];
    va_list list;
    va_start(list, format);
    // Anything beyond 1023 characters is cut off; the result is terminated either way.
    std::vsnprintf(line, sizeof line, format, list);
    va_end(list);
    return line;
}

// Times each kind of exchange one call at a time on a single device, then sets the median against
// the computed wire time. What is left over is the library's and the simulator's share, also given
// in worker cycles.
int Latency(SimControl& sim, const Args& args) {
    BenchDevice device(sim);
    // The temporary string from Format lives until the whole printf call is done, so its c_str()
    // stays valid here.
    std::printf("exchange round trip, %s, %s, %zu exchanges each (ms)\n", args.label.c_str(),
                args.baud ? Format("%u baud", args.baud).c_str() : "unpaced", args.count);
    std::printf("%-16s %8s %8s %8s %8s %8s | %8s %9s %7s\n", "exchange", "median", "p90", "p99",
                "max", "failed", "wire", "overhead", "cycles");
    for (const Exchange& exchange : Exchanges()) {
        std::vector<double> samples;
        // Reserved up front so that the vector does not reallocate between timed exchanges.
        samples.reserve(args.count);
        size_t failed = 0;
        for (int i = 0; i < 5; ++i) {
            exchange.run(device.handle()); // warm-up
        }
        for (size_t i = 0; i < args.count; ++i) {
            const auto start = Clock::now();
            const int32_t result = exchange.run(device.handle());
            // Failed exchanges stay in the samples, so a time-out shows in the upper quantiles as
            // well as in the failed count.
            samples.push_back(MsSince(start));
            failed += result != 0 ? 1 : 0;
        }
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        const double wire = WireMs(exchange.requestBytes + exchange.responseBytes, args.baud);
        const double median = Quantile(sorted, 0.5);
        // With a median of 10.08 ms and 4.08 ms on the wire, the overhead is 6.00 ms, or 1.00
        // worker cycle. Without --baud the wire time is 0 and the whole median counts as overhead.
        const double overhead = median - wire;
        std::printf("%-16s %8.3f %8.3f %8.3f %8.3f %8zu | %8.3f %9.3f %7.2f\n", exchange.name,
                    median, Quantile(sorted, 0.9), Quantile(sorted, 0.99), sorted.back(), failed,
                    wire, overhead, overhead / kCycleMs);
        AppendRow(args, "latency.csv",
                  "client,platform,baud,exchange,count,median_ms,p90_ms,p99_ms,max_ms,failed,wire_ms,"
                  "overhead_ms,overhead_cycles",
                  Format("zavurudiv,%s,%u,%s,%zu,%.4f,%.4f,%.4f,%.4f,%zu,%.4f,%.4f,%.3f",
                         args.label.c_str(), args.baud, exchange.name, args.count, median,
                         Quantile(sorted, 0.9), Quantile(sorted, 0.99), sorted.back(), failed,
                         wire, overhead, overhead / kCycleMs));
        // One file per label, rate and exchange, replaced by a later run with the same three.
        if (FILE* file = OpenOut(args, Format("samples-zavurudiv-%s-%u-%s.csv", args.label.c_str(),
                                              args.baud, exchange.name))) {
            std::fprintf(file, "# ms fraction (wire %.4f ms)\n", wire);
            for (size_t i = 0; i < sorted.size(); ++i) {
                // Each sorted time is paired with the share of samples up to and including it,
                // which makes the file a cumulative distribution. Of 2000 samples the first has
                // 0.00050 and the last 1.00000.
                std::fprintf(file, "%.4f %.5f\n", sorted[i],
                             static_cast<double>(i + 1) / static_cast<double>(sorted.size()));
            }
            std::fclose(file);
        }
    }
    return 0;
}

using zvtest::dwx::Image;

// Wire bytes of the simulator's answer to each command of the upgrade.
size_t ResponseBytes(int code) {
    switch (code) {
    case 187: // QUERY_MODE: running, mode byte
    case 181: // VALIDATE without a minimum version: valid, 0
        // Two payload bytes on top of the overhead, 10 in all.
        return kResponseOverhead + 2;
    default:
        return kResponseOverhead;
    }
}

// Runs one whole firmware update per record count and times it from outside. The wire time is
// rebuilt afterwards from the simulator's log of the frames it received, so it follows what the
// library really sent and not an assumed sequence.
int Upgrade(SimControl& sim, const Args& args) {
    const std::vector<int> records = args.records.empty() ? std::vector<int>{171} : args.records;
    std::printf("firmware upgrade, %s, %s (ms)\n", args.label.c_str(),
                args.baud ? Format("%u baud", args.baud).c_str() : "unpaced");
    std::printf("%8s %9s %8s %6s %10s %9s %10s %8s %7s\n", "records", "image", "result",
                "frames", "total", "wire", "sleeps", "limit", "ratio");
    for (int count : records) {
        // Each row opens a device of its own and closes it at the end of the row, so one update
        // does not start from the state another left behind.
        BenchDevice device(sim);
        const std::vector<uint8_t> image = Image(static_cast<size_t>(count));
        char message[128] = {};
        const auto start = Clock::now();
        const int32_t result = ZAVURUDIV_UpdateFirmware(
            device.handle(), image.data(), static_cast<uint32_t>(image.size()), message, sizeof message);
        const double total = MsSince(start);
        size_t bytes = 0;
        size_t frames = 0;
        for (const auto& entry : sim.Log(device.dev())) {
            // Adds the request with its logged payload and the answer to it. A QUERY_MODE with no
            // payload comes to 7 + 0 + 10 = 17 bytes.
            bytes += kRequestOverhead + entry.len + ResponseBytes(entry.cmd);
            ++frames;
        }
        const double wire = WireMs(bytes, args.baud);
        // The least time the update can take by this model: the bytes on the wire plus the fixed
        // sleeps. On an unpaced link it is just the 1000 ms of sleeps, so a total of 1100 ms gives
        // a ratio of 1.100.
        const double limit = wire + kUpgradeSleepsMs;
        std::printf("%8d %9zu %8d %6zu %10.1f %9.1f %10.1f %8.1f %7.3f\n", count, image.size(),
                    result, frames, total, wire, kUpgradeSleepsMs, limit, total / limit);
        // The last column spreads the time beyond the limit over the frames. An empty log divides
        // by 1 instead of 0.
        AppendRow(args, "upgrade.csv",
                  "platform,baud,records,image_bytes,result,exchanges,total_ms,wire_ms,sleeps_ms,"
                  "limit_ms,ratio,overhead_per_exchange_ms",
                  Format("%s,%u,%d,%zu,%d,%zu,%.1f,%.1f,%.1f,%.1f,%.4f,%.3f", args.label.c_str(),
                         args.baud, count, image.size(), result, frames, total, wire,
                         kUpgradeSleepsMs, limit, total / limit,
                         (total - limit) / static_cast<double>(frames ? frames : 1)));
    }
    return 0;
}

struct CpuSample {
    double cpuMs = 0;
    double wallMs = 0;
    // Stays at -1 where the platform does not report context switches.
    double wakeupsPerS = -1;
};

// The process's CPU over `seconds` of doing nothing on this thread.
CpuSample MeasureIdle(double seconds) {
    // Done before the first reading, so the cost of opening devices or starting threads stays out
    // of the figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the threads settle
    const ProcessUsage before = ReadProcessUsage();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    CpuSample sample;
    // The real elapsed time is the divisor, because a sleep may last longer than asked.
    sample.wallMs = MsSince(start);
    const ProcessUsage after = ReadProcessUsage();
    sample.cpuMs = after.cpuMs - before.cpuMs;
    // Voluntary switches stand in for wake-ups: a thread that blocks in a wait gives up the CPU
    // once. 3300 switches in 10 s give 330 per second.
    if (after.switches >= 0) {
        sample.wakeupsPerS =
            static_cast<double>(after.switches - before.switches) / (sample.wallMs / 1000.0);
    }
    return sample;
}

// Percent of one CPU per thread of `count` bare cycle threads (see StartCycleThreads);
// -1 where the platform has no such waits.
double CycleFloor(int count, bool timerWaits, double seconds) {
    if (!StartCycleThreads(count, timerWaits)) {
        return -1;
    }
    // The bare threads must be stopped before the return, both for the next start and so that they
    // do not add to a later measurement.
    const CpuSample sample = MeasureIdle(seconds);
    StopCycleThreads();
    // 100 ms of CPU in 10,000 ms of wall time is 1 percent; over two threads that is 0.5 each. The
    // count is a divisor and must not be 0.
    return 100.0 * sample.cpuMs / sample.wallMs / count;
}

// The library's idle cost per device beside its floor, measured in the same run: as
// many bare threads doing only the worker cycle's two timed waits, with plain waits
// and (where the platform has it) with the waitable timer the worker uses.
int Idle(SimControl& sim, const Args& args) {
    const std::vector<int> counts = args.devices.empty() ? std::vector<int>{1, 16, 64} : args.devices;
    std::printf("idle cost, %s, %.1f s per row; floor: bare threads doing only the cycle's two\n"
                "timed waits (plain, and timed by a waitable timer where there is one)\n",
                args.label.c_str(), args.seconds);
    std::printf("%8s %10s %10s %14s %16s %12s %12s %12s\n", "devices", "cpu ms", "cpu %",
                "cpu %/device", "wakeups/s/device", "floor plain", "floor timer", "x plain");
    for (int count : counts) {
        CpuSample sample;
        {
            // The inner block closes all devices before the floors are measured. Devices still
            // open would add the CPU time of their workers to the bare threads' figure.
            std::vector<std::unique_ptr<BenchDevice>> devices;
            for (int i = 0; i < count; ++i) {
                devices.push_back(std::make_unique<BenchDevice>(sim));
            }
            sample = MeasureIdle(args.seconds);
        }
        const double percent = 100.0 * sample.cpuMs / sample.wallMs;
        const double perDevice = percent / count;
        // The -1 for "not known" is passed on whole; dividing it by the count would make it look
        // like a measurement.
        const double wakeups = sample.wakeupsPerS < 0 ? -1.0 : sample.wakeupsPerS / count;
        // The floors use the same count and the same duration as the devices had, so the figures
        // per thread and per device compare directly. A row therefore takes up to three times the
        // chosen seconds.
        const double plain = CycleFloor(count, false, args.seconds);
        const double timer = CycleFloor(count, true, args.seconds);
        // The worker's waits stay plain where plain waits keep their time (natively,
        // Wine), so that is its floor; on Windows with its coarse tick it is the timer's.
        const double ratio = plain > 0 ? perDevice / plain : -1;
        // A floor or ratio of -1 means that there is no figure: no such timer on the platform, or
        // a plain floor too small to divide by.
        std::printf("%8d %10.1f %10.3f %14.4f %16.1f %12.4f %12.4f %12.2f\n", count, sample.cpuMs,
                    percent, perDevice, wakeups, plain, timer, ratio);
        AppendRow(args, "idle.csv",
                  "platform,devices,seconds,cpu_ms,cpu_percent,cpu_percent_per_device,"
                  "wakeups_per_s_per_device,floor_plain_percent_per_thread,"
                  "floor_timer_percent_per_thread,ratio_to_floor",
                  Format("%s,%d,%.2f,%.2f,%.4f,%.5f,%.1f,%.5f,%.5f,%.3f", args.label.c_str(), count,
                         sample.wallMs / 1000.0, sample.cpuMs, percent, perDevice, wakeups, plain,
                         timer, ratio));
    }
    return 0;
}

// Shows whether devices hold each other up: every device gets a thread that sends GetStatus
// without pause, and the total rate is compared with the single rate times the number of devices.
// A ratio near 1 means they run independently.
int Scale(SimControl& sim, const Args& args) {
    const std::vector<int> counts = args.devices.empty() ? std::vector<int>{1, 8, 32} : args.devices;
    std::printf("parallel GetStatus, one thread per device, %s, %.1f s per row\n", args.label.c_str(),
                args.seconds);
    std::printf("%8s %12s %14s %14s %8s %8s\n", "devices", "exchanges", "aggregate/s", "N x single/s",
                "ratio", "failed");
    // Kept across rows as the baseline, so the order of the counts matters.
    double single = 0;
    for (int count : counts) {
        std::vector<std::unique_ptr<BenchDevice>> devices;
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_unique<BenchDevice>(sim));
        }
        // Holds the threads back until all of them exist, so that those started first do not count
        // exchanges before the clock runs.
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        // Each thread writes only its own element, and the totals are read after the joins, so
        // plain counters are enough.
        std::vector<size_t> done(static_cast<size_t>(count), 0);
        std::vector<size_t> failed(static_cast<size_t>(count), 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                int32_t words[128];
                uint32_t n = 0;
                const int32_t handle = devices[static_cast<size_t>(i)]->handle();
                while (!go) {
                    std::this_thread::yield();
                }
                while (!stop) {
                    // The comparison adds 1 for a failure and 0 for a success. Failed calls are
                    // counted in `done` too, so the rate is one of attempts.
                    failed[static_cast<size_t>(i)] += ZAVURUDIV_GetStatus(handle, words, 128, &n) != 0;
                    ++done[static_cast<size_t>(i)];
                }
            });
        }
        const auto start = Clock::now();
        go = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(args.seconds));
        stop = true;
        for (auto& thread : threads) {
            thread.join();
        }
        // Taken after the joins, because exchanges under way when `stop` was set still finish and
        // are counted; the time has to cover them.
        const double wall = MsSince(start) / 1000.0;
        size_t total = 0;
        size_t failures = 0;
        for (int i = 0; i < count; ++i) {
            total += done[static_cast<size_t>(i)];
            failures += failed[static_cast<size_t>(i)];
        }
        const double rate = static_cast<double>(total) / wall;
        // Without a count of 1 in front, the first row's rate per device serves as the baseline.
        // For 8 and 32 devices, 80 per second in the first row gives 10 per device, so the first
        // ratio is 1 and the ideal for 32 is 320. A later row with count 1 replaces it.
        if (count == 1 || single == 0) {
            single = rate / count;
        }
        const double ideal = single * count;
        std::printf("%8d %12zu %14.1f %14.1f %8.3f %8zu\n", count, total, rate, ideal, rate / ideal,
                    failures);
        AppendRow(args, "scale.csv",
                  "platform,devices,seconds,exchanges,aggregate_per_s,ideal_per_s,ratio,failed",
                  Format("%s,%d,%.2f,%zu,%.1f,%.1f,%.4f,%zu", args.label.c_str(), count, wall, total,
                         rate, ideal, rate / ideal, failures));
    }
    return 0;
}

// Counts heap allocations over a run of exchanges, for each kind in turn. A build without counting
// says so and still returns 0, so a script can run this mode on either platform.
int Alloc(SimControl& sim, const Args& args) {
    if (!AllocationCounting()) {
        std::printf("allocations: not counted in this build\n");
        return 0;
    }
    BenchDevice device(sim);
    std::printf("heap allocations per exchange, %s, %zu exchanges each (all threads, timed loop only)\n",
                args.label.c_str(), args.count);
    std::printf("%-16s %10s %10s %12s %12s %8s\n", "exchange", "mallocs", "of new", "per exchange",
                "bytes/exch", "limit");
    for (const Exchange& exchange : Exchanges()) {
        // Lets buffers that are allocated on first use, or grow to their size then, do so before
        // the count begins.
        for (int i = 0; i < 5; ++i) {
            exchange.run(device.handle());
        }
        size_t failed = 0;
        AllocationCounts counts;
        // Only the loop lies between start and stop, because the count covers the whole process:
        // the formatting and file output below allocate too and would be charged to the library.
        // Starting also clears the previous exchange's totals.
        StartCountingAllocations();
        for (size_t i = 0; i < args.count; ++i) {
            failed += exchange.run(device.handle()) != 0 ? 1 : 0;
        }
        StopCountingAllocations(counts);
        // `mallocs` already includes what came through operator new, so `news` is not added to it.
        // 4000 allocations over 2000 exchanges give 2.000, which just meets the printed limit of
        // 2.
        const double per = static_cast<double>(counts.mallocs) / static_cast<double>(args.count);
        const double bytes = static_cast<double>(counts.bytes) / static_cast<double>(args.count);
        std::printf("%-16s %10llu %10llu %12.3f %12.1f %8d%s\n", exchange.name,
                    static_cast<unsigned long long>(counts.mallocs),
                    static_cast<unsigned long long>(counts.news), per, bytes, 2,
                    failed ? "  (some exchanges failed)" : "");
        AppendRow(args, "alloc.csv",
                  "platform,exchange,count,mallocs,operator_new,per_exchange,bytes_per_exchange,limit,failed",
                  Format("%s,%s,%zu,%llu,%llu,%.4f,%.1f,2,%zu", args.label.c_str(), exchange.name,
                         args.count, static_cast<unsigned long long>(counts.mallocs),
                         static_cast<unsigned long long>(counts.news), per, bytes, failed));
    }
    return 0;
}

} // namespace
} // namespace zvbench

// Exit status 1 means that the benchmark could not run: bad arguments, no simulator, a device that
// did not open or a file that could not be written. Failed exchanges do not change the status,
// since each benchmark returns 0 and reports them in its table.
int main(int argc, char** argv) {
    using namespace zvbench;
    try {
        const Args args = ParseArgs(argc, argv);
        // Comes after the parsing, so a mistake in the options is reported before the simulator is
        // contacted.
        std::unique_ptr<SimControl> sim = SimControl::FromEnvironment();
        int status = 2;
        if (args.mode == "latency") {
            status = Latency(*sim, args);
        } else if (args.mode == "upgrade") {
            status = Upgrade(*sim, args);
        } else if (args.mode == "idle") {
            status = Idle(*sim, args);
        } else if (args.mode == "scale") {
            status = Scale(*sim, args);
        } else if (args.mode == "alloc") {
            status = Alloc(*sim, args);
        } else {
            // An unknown mode is noticed only here, once the simulator connection has been set up.
            throw std::runtime_error("unknown benchmark " + args.mode);
        }
        // The blank line sets the tables of successive runs apart when a script collects them in
        // one output.
        std::printf("\n");
        std::fflush(stdout);
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zvbench: %s\n", error.what());
        return 1;
    }
}
