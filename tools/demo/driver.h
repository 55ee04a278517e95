// DemoDriver: the demo's own logic as a component, so the same driver can run
// in any process and only the kind of connection changes.
//
// In-ports (read from its own execution context, never acted on in a write
// callback): "frame" (the tool frame as frame control sees it, 12 values),
// "state" (frame control's reach state), "th" (joint angles, 7).
// Out-ports: "ref" (reference frames for frame control), "vel" (joint
// velocities for the simulator while homing).
//
// Phases: idle -> homing (joint-space move to a home posture, then zero
// velocity) -> idle -> sequence (one reference after another, each sent once;
// the next one goes when the reach state has gone 0 and then 1) -> done.
// Every execution records a trace row; progress lines go to stdout twice a
// second unless quiet. Time is read from the component's clock.
#pragma once

#include <rtc/RTC.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "frame_moves.h"
#include "lurix.h"

class DemoDriver : public RTC::DataFlowComponentBase {
  public:
    using Joints = std::array<double, 7>;

    struct Target {
        std::string name;
        FRAME frame;  // in the coordinates of the "frame" port
    };
    struct Result {
        std::string name;
        double seconds = -1.0;  // time to reach; < 0 if not reached
        double posError = 0.0;  // mm, when the next target went (or at the end)
        double oriError = 0.0;  // degrees
        bool measured = false;  // false for a reference never sent
        // Reached, and both errors are numbers.
        bool reached() const {
            return seconds >= 0 && std::isfinite(posError) && std::isfinite(oriError);
        }
    };
    struct Row {
        double t, x, y, z, posError, oriError;
        int state, target;
    };
    enum class Phase { Idle, Homing, Sequence, Done };

    explicit DemoDriver(RTC::Manager* manager);
    RTC::ReturnCode_t onInitialize() override;
    RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;

    void setClock(RTC::Clock& clock);
    void setQuiet(bool quiet);

    // Thread-safe commands and queries.
    void startHoming(const Joints& home);
    void startSequence(const std::vector<Target>& targets);
    Phase phase();
    bool haveFrame();
    FRAME currentFrame();
    Joints currentAngles();
    std::vector<Result> results();
    std::vector<Row> trace();

    // Position (mm) and orientation (degrees) error between two frames; NaN
    // where a frame holds a value that is not finite.
    static void frameError(const FRAME& ref, const FRAME& cur, double& pos, double& oriDeg);

  private:
    double now() const;  // seconds on the clock, under the lock
    void readInputs();   // under the lock
    void finishTarget();

    RTC::TimedDoubleSeq m_frame, m_th, m_ref, m_vel;
    RTC::TimedLong m_state;
    RTC::InPort<RTC::TimedDoubleSeq> m_frameIn;
    RTC::InPort<RTC::TimedLong> m_stateIn;
    RTC::InPort<RTC::TimedDoubleSeq> m_thIn;
    RTC::OutPort<RTC::TimedDoubleSeq> m_refOut;
    RTC::OutPort<RTC::TimedDoubleSeq> m_velOut;

    RTC::Clock* m_clock;
    bool m_quiet = false;
    Phase m_phase = Phase::Idle;
    Joints m_home{}, m_angles{};
    bool m_haveAngles = false, m_haveFrame = false;
    FRAME m_cur{};
    std::vector<Target> m_targets;
    std::vector<Result> m_results;
    std::vector<Row> m_trace;
    std::size_t m_next = 0;  // target index in the sequence
    int m_target = -1;       // target in progress, -1 none
    bool m_sawZero = false;  // reach state went 0 after the reference was sent
    int m_lastState = 0;
    double m_start = 0.0, m_targetStart = 0.0, m_lastPrint = -1.0;
    double m_reachedAt = 0.0;
    int m_shown = -1;  // targets whose reaching has been reported
};

RTC_MODULE_EXPORT void driverInit(RTC::Manager* manager);
