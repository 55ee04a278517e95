#include "solver.h"

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* solver_spec[] = {
    "implementation_id", "solver",
    "type_name",         "solver",
    "description",       "damped least squares joint velocity solver",
    "version",           "1.0",
    "vendor",            "Dolvane, KORV",
    "category",          "solver",
    "activity_type",     "SPORADIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "10",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

constexpr CORBA::ULong TASK_VALUES = Dls::TASK;
constexpr CORBA::ULong JOINTS = Dls::JOINTS;
constexpr CORBA::ULong JACOBIAN_VALUES = Dls::TASK * Dls::JOINTS;

// Whether data stamped `have` may serve a velocity stamped `wanted`: data of
// the same measurement or a later one; a missing stamp pairs with anything.
bool serves(std::uint64_t have, std::uint64_t wanted) {
    return have == 0 || wanted == 0 || have >= wanted;
}

// A task velocity that asks the arm to stand still.
bool isStop(const Dls::TaskVector& v) { return (v.array() == 0.0).all(); }
}  // namespace

solver::solver(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_onVel(this, &solver::takeVelocity),
      m_onJacob(this, &solver::takeJacobian),
      m_onTh(this, &solver::takeAngles),
      m_velIn("vel", m_vel, 64, false, false, 0, 0),
      m_jacobIn("jacob", m_jacob, 64, false, false, 0, 0),
      m_thIn("th", m_th, 64, false, false, 0, 0),
      m_jointVelOut("joint_vel", m_jointVel),
      m_ComSolverPort("ComSolver"),
      m_ComSolver(mutex()),
      m_active(0),
      m_haveJacobian(false),
      m_haveAngles(false),
      m_anglesStale(false),
      m_J(Dls::Jacobian::Zero()),
      m_angles(Dls::JointVector::Zero()),
      m_jacobianStamp(0),
      m_anglesStamp(0),
      m_velWaiting(false),
      m_waitingStamp(0),
      m_waitingVel(Dls::TaskVector::Zero()),
      m_lastStamp{},
      m_sourceRestarts(0) {
    m_velIn.setOnWrite(&m_onVel);
    m_velIn.expectValues(TASK_VALUES);
    m_jacobIn.setOnWrite(&m_onJacob);
    m_jacobIn.expectValues(JACOBIAN_VALUES);
    m_thIn.setOnWrite(&m_onTh);
    m_thIn.expectValues(JOINTS);
    registerInPort("vel", m_velIn);
    registerInPort("jacob", m_jacobIn);
    registerInPort("th", m_thIn);
    registerOutPort("joint_vel", m_jointVelOut);
    m_ComSolverPort.registerProvider("com_solver", "ComSolver", m_ComSolver);
    registerPort(m_ComSolverPort);
    m_jointVel.data.length(JOINTS);
    for (CORBA::ULong j = 0; j < JOINTS; ++j) m_jointVel.data[j] = 0.0;
}

solver::~solver() {
    // No delivery may still be inside a callback when the callbacks go.
    for (auto* in : {&m_velIn, &m_jacobIn, &m_thIn}) {
        in->disconnectSources();
        in->setOnWrite(nullptr);
    }
}

std::uint64_t solver::sourceRestarts() {
    RTC::ComponentLock lock(mutex());
    return m_sourceRestarts;
}

void solver::takeVelocity(const RTC::TimedDoubleSeq& value) {
    RTC::Publication pub(mutex());
    if (m_active != 1) return;
    // The in-port has already checked for 6 finite values.
    Dls::TaskVector v;
    for (CORBA::ULong i = 0; i < TASK_VALUES; ++i) v[i] = value.data[i];
    const std::uint64_t stamp = RTC::orderKey(value.tm);
    noteStamp(VEL, stamp);
    if (pairedWith(v, stamp)) {
        // A velocity still waiting is newer than this one (a stamp that went
        // back dropped any other), unless this one is a stop, which ends it.
        if (isStop(v)) m_velWaiting = false;
        solveInto(v);
        pub.stage(m_jointVelOut);
    } else if (stamp != 0) {
        // The newest velocity: one older than the waiting one went back, and
        // noteStamp dropped the waiting one.
        m_velWaiting = true;
        m_waitingStamp = stamp;
        m_waitingVel = v;
    }
    // Otherwise dropped: an unstamped velocity before any Jacobian.
}

void solver::takeJacobian(const RTC::TimedDoubleSeq& value) {
    RTC::Publication pub(mutex());
    if (m_active != 1) return;
    const std::uint64_t stamp = RTC::orderKey(value.tm);
    noteStamp(JACOB, stamp);
    for (int r = 0; r < Dls::TASK; ++r)
        for (int j = 0; j < Dls::JOINTS; ++j) m_J(r, j) = value.data[Dls::JOINTS * r + j];
    m_haveJacobian = true;
    m_jacobianStamp = stamp;
    if (solveWaitingIfPaired()) pub.stage(m_jointVelOut);
}

void solver::takeAngles(const RTC::TimedDoubleSeq& value) {
    RTC::Publication pub(mutex());
    if (m_active != 1) return;
    const std::uint64_t stamp = RTC::orderKey(value.tm);
    noteStamp(TH, stamp);
    for (CORBA::ULong j = 0; j < JOINTS; ++j) m_angles[j] = value.data[j];
    m_haveAngles = true;
    m_anglesStale = false;
    m_anglesStamp = stamp;
    if (solveWaitingIfPaired()) pub.stage(m_jointVelOut);
}

void solver::noteStamp(Source input, std::uint64_t stamp) {
    if (stamp == 0) return;
    const std::uint64_t last = m_lastStamp[input];
    m_lastStamp[input] = stamp;
    if (stamp >= last) return;
    ++m_sourceRestarts;
    if (m_haveJacobian && m_jacobianStamp > stamp) m_haveJacobian = false;
    if (m_haveAngles && m_anglesStamp > stamp) m_anglesStale = true;
    if (m_velWaiting && m_waitingStamp > stamp) m_velWaiting = false;
}

bool solver::pairedWith(const Dls::TaskVector& v, std::uint64_t stamp) const {
    if (!m_haveJacobian) return false;
    if (isStop(v)) return true;  // needs no pose
    if (!serves(m_jacobianStamp, stamp)) return false;
    const bool pullUsesAngles = m_haveAngles && m_ComSolver.dls().rest_weight() > 0.0;
    return !pullUsesAngles || (!m_anglesStale && serves(m_anglesStamp, stamp));
}

bool solver::solveWaitingIfPaired() {
    if (!m_velWaiting || !pairedWith(m_waitingVel, m_waitingStamp)) return false;
    m_velWaiting = false;
    solveInto(m_waitingVel);
    return true;
}

void solver::solveInto(const Dls::TaskVector& v) {
    if (isStop(v)) {
        for (CORBA::ULong j = 0; j < JOINTS; ++j) m_jointVel.data[j] = 0.0;
        return;
    }
    Dls::JointVector qdot;
    // Stale angles never get here with the pull on; with it off they are not used.
    m_ComSolver.dls().solve(m_J, v, m_haveAngles && !m_anglesStale ? &m_angles : nullptr, qdot);
    for (CORBA::ULong j = 0; j < JOINTS; ++j) m_jointVel.data[j] = qdot[j];
}

void solver::setActive(std::int32_t active) {
    RTC::ComponentLock lock(mutex());
    m_active = active;
    // Every activation waits for fresh samples: stored ones may be stale.
    m_haveJacobian = false;
    m_haveAngles = false;
    m_anglesStale = false;
    m_velWaiting = false;
    for (std::uint64_t& last : m_lastStamp) last = 0;
}

RTC::ReturnCode_t solver::onInitialize() {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t solver::onActivated(RTC::UniqueId) {
    setActive(1);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t solver::onDeactivated(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t solver::onError(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t solver::onReset(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

void solverInit(RTC::Manager* manager) {
    RTC::Properties profile(solver_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<solver>, RTC::Delete<solver>);
}
