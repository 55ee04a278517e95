// Check 1: every in-port of every component takes one million samples at
// full speed while its component is active and its out-ports are connected.
// Once warmed up the process must not grow (no allocation that is kept per
// sample), and the in-port's ring buffer must still hold exactly the newest
// samples with an exact count of writes.
#include <rtc/RTC.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "../tests/components/component_cases.h"
#include "../tests/components/rig.h"
#include "checks.h"
#include "process_stats.h"
#include "verdict.h"

namespace soak {

namespace {

using components::Case;
using components::Feed;

constexpr std::uint64_t SAMPLES = 1000000;
constexpr std::uint64_t WARM_UP_RUNS = 10000;
constexpr long RSS_LIMIT_KB = 1024;

// Every sample of run `i` carries the stamp i (components that pair samples
// by stamp see one consistent set per run); the ring buffer check reads the
// stamps back.
RTC::Time stampOf(std::uint64_t run) {
    RTC::Time t;
    t.sec = static_cast<CORBA::ULong>(1 + run / 1000000);
    t.nsec = static_cast<CORBA::ULong>((run % 1000000) * 1000);
    return t;
}

bool sameSample(const RTC::TimedDoubleSeq& a, const RTC::TimedDoubleSeq& b) {
    if (a.tm.sec != b.tm.sec || a.tm.nsec != b.tm.nsec || a.data.length() != b.data.length())
        return false;
    for (CORBA::ULong i = 0; i < a.data.length(); ++i)
        if (a.data[i] != b.data[i]) return false;
    return true;
}

// The newest `n` samples that runs 0..runs-1 put into `port`, oldest first.
std::vector<RTC::TimedDoubleSeq> newestSamples(std::vector<Feed> run, const std::string& port,
                                               std::uint64_t runs, std::size_t n) {
    std::vector<RTC::TimedDoubleSeq> newest;
    for (std::uint64_t r = runs; r-- > 0 && newest.size() < n;) {
        for (auto f = run.rbegin(); f != run.rend() && newest.size() < n; ++f) {
            if (f->port != port) continue;
            f->sample.tm = stampOf(r);
            newest.push_back(f->sample);
        }
    }
    return {newest.rbegin(), newest.rend()};
}

bool floodOne(const Case& c, Verdict& verdict) {
    components::Rig rig(c, /*record=*/false);
    if (rig.component().activate() != RTC::RTC_OK)
        return verdict.expect(false, c.name + ": could not be activated");
    auto* in =
        dynamic_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(rig.component().findInPort(c.inPort));
    if (!in) return verdict.expect(false, c.name + ": no in-port " + c.inPort);

    std::vector<Feed> run = c.run();
    std::uint64_t perRun = 0;
    for (const Feed& f : run) perRun += f.port == c.inPort ? 1 : 0;
    const std::uint64_t runs = (SAMPLES + perRun - 1) / perRun;

    std::uint64_t done = 0;
    auto feedRuns = [&](std::uint64_t n) {
        for (const std::uint64_t end = done + n; done < end; ++done) {
            for (Feed& f : run) f.sample.tm = stampOf(done);
            rig.feed(run);
        }
    };
    feedRuns(WARM_UP_RUNS);
    const std::uint64_t outBefore = rig.total();
    const ProcessStats before = readProcessStats();
    const auto start = std::chrono::steady_clock::now();
    feedRuns(runs);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ProcessStats after = readProcessStats();
    const std::uint64_t published = rig.total() - outBefore;

    const long grownKb = after.rssKb - before.rssKb;
    verdict.expect(
        before.valid() && grownKb < RSS_LIMIT_KB,
        format("%-15s %8llu samples, %9.0f samples/s, %llu published; RSS %ld -> %ld kB "
               "(%+ld kB)",
               c.name.c_str(), static_cast<unsigned long long>(runs * perRun),
               static_cast<double>(runs * perRun) / seconds,
               static_cast<unsigned long long>(published), before.rssKb, after.rssKb, grownKb));
    verdict.expect(published > 0, c.name + ": the component published meanwhile");

    const std::uint64_t expectedWritten = done * perRun;
    verdict.expect(in->buffer().written() == expectedWritten && in->refused() == 0,
                   format("%s: buffer written %llu (expected %llu), refused %llu", c.name.c_str(),
                          static_cast<unsigned long long>(in->buffer().written()),
                          static_cast<unsigned long long>(expectedWritten),
                          static_cast<unsigned long long>(in->refused())));
    const std::size_t capacity = in->buffer().capacity();
    const std::vector<RTC::TimedDoubleSeq> expected = newestSamples(run, c.inPort, done, capacity);
    std::size_t matching = 0, held = 0;
    RTC::TimedDoubleSeq sample;
    while (in->buffer().read(sample)) {
        if (held < expected.size() && sameSample(sample, expected[held])) ++matching;
        ++held;
    }
    const std::uint64_t overwritten = in->buffer().dropped();
    return verdict.expect(
        held == capacity && matching == capacity && overwritten == expectedWritten - capacity,
        format("%s: buffer holds the newest %zu of %zu in order, %llu "
               "overwritten",
               c.name.c_str(), matching, capacity, static_cast<unsigned long long>(overwritten)));
}

}  // namespace

bool floodInPorts(const SoakOptions&) {
    Verdict verdict("1. one million samples into every in-port");
    const ProcessStats start = readProcessStats();
    for (const Case& c : components::allCases()) floodOne(c, verdict);
    verdict.note("process at start: " + start.text() +
                 "; at the end: " + readProcessStats().text());
    return verdict.finish();
}

}  // namespace soak
