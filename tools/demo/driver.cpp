/*
 * Homes the arm with joint velocities, then sends reference frames one at a time and measures how
 * each was reached. onExecute does the work: it drains the input ports, acts on the phase and
 * stages what it sends. Homing ends in Idle and a sequence in Done, while the start methods,
 * called from outside, only set up state under the component lock for the next execution to pick
 * up. m_target is the index of the reference under way in both the targets and the results, or -1
 * between references.
 */
#include "driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "frame_payload.h"

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* driver_spec[] = {
    "implementation_id", "driver",
    "type_name",         "driver",
    "description",       "drives the arm through a sequence of reference frames",
    "version",           "1.0",
    "vendor",            "Dolvane, KORV",
    "category",          "demo",
    "activity_type",     "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

constexpr double HOMING_GAIN = 4.0;       // 1/s
// With the gain of 4 the limit takes effect for errors above 0.3 rad.
constexpr double HOMING_MAX_VEL = 1.2;    // rad/s per joint
constexpr double HOMING_DONE = 1e-3;      // rad
constexpr double HOLD_AFTER_REACH = 0.3;  // s before the next reference
constexpr double TARGET_TIMEOUT = 20.0;   // s
constexpr double PRINT_EVERY = 0.5;       // s
constexpr double RAD_TO_DEG = 57.29577951308232;
}  // namespace

DemoDriver::DemoDriver(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_frameIn("frame", m_frame),
      m_stateIn("state", m_state),
      m_thIn("th", m_th),
      m_refOut("ref", m_ref),
      m_velOut("vel", m_vel),
      m_clock(&RTC::monotonicClock()) {
    m_frameIn.expectValues(FRAME_PAYLOAD_VALUES);
    m_thIn.expectValues(7);
    registerInPort("frame", m_frameIn);
    registerInPort("state", m_stateIn);
    registerInPort("th", m_thIn);
    registerOutPort("ref", m_refOut);
    registerOutPort("vel", m_velOut);
    m_ref.data.length(FRAME_PAYLOAD_VALUES);
    // onExecute writes the velocities by index, so the length has to be set before the first
    // execution.
    m_vel.data.length(7);
    // The capacity is also the limit of the trace: onExecute stops adding rows when it is full, so
    // push_back never reallocates during an execution.
    m_trace.reserve(20000);
}

RTC::ReturnCode_t DemoDriver::onInitialize() {
    RTC::ComponentLock lock(mutex());
    m_start = now();
    return RTC::RTC_OK;
}

void DemoDriver::setClock(RTC::Clock& clock) {
    RTC::ComponentLock lock(mutex());
    m_clock = &clock;
    // Readings of two clocks need not share an origin, so time zero is taken again from the new
    // one.
    m_start = now();
}

void DemoDriver::setQuiet(bool quiet) {
    RTC::ComponentLock lock(mutex());
    m_quiet = quiet;
}

// Takes no lock itself; callers hold the component lock, since setClock may replace the pointer.
double DemoDriver::now() const { return RTC::toSeconds(m_clock->now()); }

void DemoDriver::frameError(const FRAME& ref, const FRAME& cur, double& pos, double& oriDeg) {
    double d[3];
    v_sub(ref.pos, cur.pos, d);
    pos = std::sqrt(v_dot(d, d));
    // The angle of ref * cur^T, from its trace.
    double trace = 0.0;
    // The sum of the products of matching elements equals that trace without forming the matrix
    // product. Equal rotations give 3, hence 0 degrees; a trace of 1 gives 90 degrees.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) trace += ref.mat[r][k] * cur.mat[r][k];
    // The clamp only absorbs rounding; it must not turn a NaN into a number.
    if (!std::isfinite(trace)) {
        oriDeg = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const double c = std::max(-1.0, std::min(1.0, (trace - 1.0) / 2.0));
    oriDeg = std::acos(c) * RAD_TO_DEG;
}

void DemoDriver::startHoming(const Joints& home) {
    RTC::ComponentLock lock(mutex());
    m_home = home;
    m_phase = Phase::Homing;
}

void DemoDriver::startSequence(const std::vector<Target>& targets) {
    RTC::ComponentLock lock(mutex());
    m_targets = targets;
    m_results.clear();
    // One result for each target from the start, in the same order, so references never sent are
    // listed too and one index serves both vectors.
    for (const auto& t : targets) m_results.push_back(Result{t.name});
    m_next = 0;
    m_target = -1;
    m_shown = -1;
    m_phase = Phase::Sequence;
}

DemoDriver::Phase DemoDriver::phase() {
    RTC::ComponentLock lock(mutex());
    return m_phase;
}

bool DemoDriver::haveFrame() {
    RTC::ComponentLock lock(mutex());
    return m_haveFrame;
}

FRAME DemoDriver::currentFrame() {
    RTC::ComponentLock lock(mutex());
    return m_cur;
}

DemoDriver::Joints DemoDriver::currentAngles() {
    RTC::ComponentLock lock(mutex());
    return m_angles;
}

std::vector<DemoDriver::Result> DemoDriver::results() {
    RTC::ComponentLock lock(mutex());
    return m_results;
}

std::vector<DemoDriver::Row> DemoDriver::trace() {
    RTC::ComponentLock lock(mutex());
    return m_trace;
}

// Must be called with the component lock held. Frames and angles are drained so that the newest
// value wins.
void DemoDriver::readInputs() {
    while (m_frameIn.read()) {
        values_to_frame(m_frame.data, m_cur);
        m_haveFrame = true;
    }
    while (m_thIn.read()) {
        for (int k = 0; k < 7; ++k) m_angles[k] = m_th.data[k];
        m_haveAngles = true;
    }
    // Every queued state is looked at, not just the last, because a short 0 between two 1s is what
    // marks a new motion.
    while (m_stateIn.read()) {
        m_lastState = m_state.data;
        if (m_target < 0) continue;
        if (m_lastState == 0) {
            // A 1 counts as reached only after a 0 seen since the reference was sent; otherwise
            // the 1 left from the previous reference would count at once. For 1, 1, 0, 1 the last
            // value sets the time, and later ones do not change it.
            m_sawZero = true;
        } else if (m_lastState == 1 && m_sawZero && m_results[m_target].seconds < 0) {
            const double t = now() - m_start;
            m_results[m_target].seconds = t - m_targetStart;
            m_reachedAt = t;
        }
    }
}

// Needs a reference under way. The error is taken now, after the hold, the time-out or the
// deactivation, and not at the moment of reaching. Setting m_target to -1 lets onExecute move on.
void DemoDriver::finishTarget() {
    Result& r = m_results[m_target];
    frameError(m_targets[m_target].frame, m_cur, r.posError, r.oriError);
    r.measured = true;
    m_target = -1;
}

RTC::ReturnCode_t DemoDriver::onExecute(RTC::UniqueId) {
    {
        // What this execution sends is staged under the lock and delivered
        // when the publication ends.
        RTC::Publication pub(mutex());
        bool sendRef = false, sendVel = false;
        readInputs();
        const double t = now() - m_start;
        if (m_phase == Phase::Homing && m_haveAngles) {
            double worst = 0.0;
            for (int k = 0; k < 7; ++k) {
                // Proportional control with a limit: an error of 0.1 rad gives 0.4 rad/s, while
                // 0.5 rad would give 2.0 and is cut to 1.2.
                const double e = m_home[k] - m_angles[k];
                worst = std::max(worst, std::fabs(e));
                m_vel.data[k] =
                    std::max(-HOMING_MAX_VEL, std::min(HOMING_MAX_VEL, HOMING_GAIN * e));
            }
            // The largest joint error decides. The zeros are still sent in this execution, so the
            // last command of homing is a standstill.
            if (worst < HOMING_DONE) {
                for (int k = 0; k < 7; ++k) m_vel.data[k] = 0.0;
                m_phase = Phase::Idle;
            }
            sendVel = true;
        } else if (m_phase == Phase::Sequence) {
            if (m_target >= 0) {
                const Result& r = m_results[m_target];
                // m_shown holds the last reference announced, so the line is printed once although
                // the hold spans several executions.
                if (r.seconds >= 0 && m_shown < m_target) {
                    m_shown = m_target;
                    if (!m_quiet)
                        std::printf("  reached '%s' in %.2f s\n", r.name.c_str(), r.seconds);
                }
                // A reference reached at 5.0 s ends at the first execution from 5.3 s on. One that
                // times out unreached keeps its negative time.
                if ((r.seconds >= 0 && t >= m_reachedAt + HOLD_AFTER_REACH) ||
                    t - m_targetStart > TARGET_TIMEOUT)
                    finishTarget();
            }
            // Tested anew rather than as an else, so the execution that finishes one reference
            // also sends the next or sets Done.
            if (m_target < 0) {
                if (m_next < m_targets.size()) {
                    m_target = static_cast<int>(m_next++);
                    frame_to_values(m_targets[m_target].frame, m_ref.data);
                    m_sawZero = false;
                    m_targetStart = t;
                    sendRef = true;
                    if (!m_quiet)
                        std::printf("  -> reference '%s'\n", m_targets[m_target].name.c_str());
                } else {
                    m_phase = Phase::Done;
                }
            }
        }
        // Rows are recorded in every phase once a frame has arrived. Without a reference under way
        // their errors stay 0 and the target is -1.
        if (m_haveFrame && m_trace.size() < m_trace.capacity()) {
            Row row{t, m_cur.pos[0], m_cur.pos[1], m_cur.pos[2], 0.0, 0.0, m_lastState, m_target};
            if (m_target >= 0)
                frameError(m_targets[m_target].frame, m_cur, row.posError, row.oriError);
            m_trace.push_back(row);
            if (!m_quiet && m_phase == Phase::Sequence && t - m_lastPrint >= PRINT_EVERY) {
                m_lastPrint = t;
                std::printf(
                    "t=%6.2f s  position error %7.2f mm  orientation error %6.2f deg  state %d\n",
                    t, row.posError, row.oriError, m_lastState);
            }
        }
        std::fflush(stdout);
        if (sendVel) pub.stage(m_velOut);
        if (sendRef) pub.stage(m_refOut);
    }
    return RTC::RTC_OK;
}

RTC::ReturnCode_t DemoDriver::onDeactivated(RTC::UniqueId) {
    RTC::ComponentLock lock(mutex());
    if (m_target >= 0) finishTarget();  // stopped on the way: keep how far it got
    // Done is kept so that a finished sequence can still be told from a stopped one; Idle keeps a
    // later activation from resuming half-way.
    if (m_phase != Phase::Done) m_phase = Phase::Idle;
    return RTC::RTC_OK;
}

// Registers the factory only; no instance is created here.
void driverInit(RTC::Manager* manager) {
    RTC::Properties profile(driver_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<DemoDriver>, RTC::Delete<DemoDriver>);
}
