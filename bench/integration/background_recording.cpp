/*
 * Runs compctl's recorder on a background thread and works out its CPU cost by telling its threads
 * from those that existed before. The constructor notes the thread ids and the start time before
 * it launches the thread; cpuSeconds then adds up the time of the threads not in that set. The
 * recording thread writes m_totals, and stop reads it only after the join, so the totals need no
 * lock.
 */
#include "background_recording.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "progress_line.h"
#include "session.h"

namespace {

// The thread ids of this process.
std::set<std::string> threadsNow() {
    std::set<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        closedir(dir);
    }
    return ids;
}

// User plus system time of one thread of this process, in seconds.
double threadCpuSeconds(const std::string& id) {
    std::ifstream in("/proc/self/task/" + id + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or a ')', so fields are counted from the last
    // one. A thread that has already ended yields no text and counts as 0.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state (3), ..., utime (14), stime (15).
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    // Both are in clock ticks: at 100 ticks per second, 150 + 50 ticks give 2 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts what it is given and keeps nothing.
class CountingSink : public recording::Sink {
  public:
    std::uint16_t addStream(const recording::Stream&) override { return m_streams++; }
    void write(const recording::Sample& sample) override {
        m_bytes += 32 + 8 * sample.values.size();
    }
    void event(const recording::Event& event) override { m_bytes += 32 + event.text.size(); }
    std::uint64_t bytes() const override { return m_bytes; }
    void close() override {}

  private:
    std::uint16_t m_streams = 0;
    std::uint64_t m_bytes = 0;
};

}  // namespace

BackgroundRecording::BackgroundRecording(CORBA::ORB_ptr orb, const std::vector<std::string>& hosts)
    : m_threadsBefore(threadsNow()), m_start(std::chrono::steady_clock::now()) {
    // The thread copies the host list but only the ORB pointer, so the ORB must live until stop()
    // returns.
    m_thread = std::thread([this, orb, hosts] {
        compctl::Session session(orb, 2000);
        compctl::RecordSettings settings;
        settings.allHosts = hosts;
        const compctl::RecordPlan plan = compctl::planRecording(session, settings);
        CountingSink sink;
        std::ostringstream lines;
        compctl::ProgressLine progress(lines, false);
        m_totals = compctl::recordPorts(session, plan, settings, sink, m_stop, progress);
    });
}

BackgroundRecording::~BackgroundRecording() { stop(); }

double BackgroundRecording::cpuSeconds() const {
    double seconds = 0;
    // Only live threads are listed, so read this before stop(): a thread that has ended takes its
    // time out of the sum.
    for (const auto& id : threadsNow())
        if (!m_threadsBefore.count(id)) seconds += threadCpuSeconds(id);
    return seconds;
}

double BackgroundRecording::wallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

compctl::RecordTotals BackgroundRecording::stop() {
    m_stop = true;
    // A second call, such as the destructor's, finds nothing to join and returns the same totals.
    if (m_thread.joinable()) m_thread.join();
    return m_totals;
}
