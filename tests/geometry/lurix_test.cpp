// Tests of the geometry library: arithmetic on exact small-integer data, every
// output aliasing an input, and the fixed constants and branches of the
// rotation functions.
#include "lurix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Vec = double[3];
using Mat = double[3][3];

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bitwise equality, so that a stale or partly updated element cannot hide
// behind rounding (and -0.0 / NaN are told apart).
bool same_bits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

void expect_vec(const double* got, double x, double y, double z, double tol = 0.0) {
    EXPECT_NEAR(got[0], x, tol);
    EXPECT_NEAR(got[1], y, tol);
    EXPECT_NEAR(got[2], z, tol);
}

void expect_mat_near(const Mat got, const Mat want, double tol) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(got[i][j], want[i][j], tol) << "[" << i << "][" << j << "]";
}

// Input data with no symmetry, so that a mixed-up index shows.
const Mat kA = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
const Mat kB = {{2, 0, 1}, {1, 3, 0}, {0, 1, 4}};
const Vec kU = {1, 2, 3};
const Vec kV = {4, 5, 6};

// ------------------------------------------------------------ arithmetic

TEST(LurixArithmetic, VectorOperations) {
    Vec out;
    v_ass(kU, out);
    expect_vec(out, 1, 2, 3);
    v_add(kU, kV, out);
    expect_vec(out, 5, 7, 9);
    v_sub(kU, kV, out);
    expect_vec(out, -3, -3, -3);
    v_cross(kU, kV, out);
    expect_vec(out, -3, 6, -3);
    sv_mul(-2.0, kU, out);
    expect_vec(out, -2, -4, -6);
    EXPECT_EQ(v_dot(kU, kV), 32.0);
    v_cross(kU, kU, out);
    expect_vec(out, 0, 0, 0);
}

TEST(LurixArithmetic, VDotOfSelfIsSquaredLengthAndWritesNothing) {
    Vec a = {3, -4, 12};
    const Vec before = {3, -4, 12};
    EXPECT_EQ(v_dot(a, a), 169.0);
    EXPECT_TRUE(same_bits(a, before, sizeof a));
}

TEST(LurixArithmetic, MatrixOperations) {
    Mat out;
    m_mul(kA, kB, out);
    const Mat ab = {{4, 9, 13}, {13, 21, 28}, {22, 34, 47}};
    expect_mat_near(out, ab, 0.0);

    m_trans(kA, out);
    const Mat at = {{1, 4, 7}, {2, 5, 8}, {3, 6, 10}};
    expect_mat_near(out, at, 0.0);

    sm_mul(0.5, kB, out);
    const Mat half_b = {{1, 0, 0.5}, {0.5, 1.5, 0}, {0, 0.5, 2}};
    expect_mat_near(out, half_b, 0.0);

    m_ass(kA, out);
    expect_mat_near(out, kA, 0.0);

    Vec v;
    const Vec w = {1, -1, 2};
    mv_mul(kA, w, v);
    expect_vec(v, 5, 11, 19);
}

TEST(LurixArithmetic, MVecExtractsColumns) {
    Vec out;
    m_vec(0, kA, out);
    expect_vec(out, 1, 4, 7);
    m_vec(1, kA, out);
    expect_vec(out, 2, 5, 8);
    m_vec(2, kA, out);
    expect_vec(out, 3, 6, 10);
}

// A quarter turn about z placed at (1, 2, 3).
const FRAME kF = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {1, 2, 3}};
// A half turn about x placed at (5, 0, -1).
const FRAME kG = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {5, 0, -1}};
const FRAME kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};

void expect_frame_eq(const FRAME& got, const FRAME& want, double tol) {
    expect_mat_near(got.mat, want.mat, tol);
    expect_vec(got.pos, want.pos[0], want.pos[1], want.pos[2], tol);
}

TEST(LurixArithmetic, FrameOperations) {
    FRAME out;
    // kF o kG: rotation kF.mat * kG.mat, position kF.mat * (5, 0, -1) + (1, 2, 3).
    f_mul(kF, kG, out);
    const FRAME fg = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {1, 7, 2}};
    expect_frame_eq(out, fg, 0.0);

    // Inverse of kF: rotation transposed, position -(R^T * p).
    f_inv(kF, out);
    const FRAME f_inverse = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {-2, 1, -3}};
    expect_frame_eq(out, f_inverse, 0.0);

    make_frame(kA, kU, out);
    expect_mat_near(out.mat, kA, 0.0);
    expect_vec(out.pos, 1, 2, 3);

    f_ass(kG, out);
    expect_frame_eq(out, kG, 0.0);
}

TEST(LurixArithmetic, FrameTimesInverseIsIdentityEitherWay) {
    FRAME f;
    make_rot(0.83, kU, f.mat);
    v_ass(kV, f.pos);
    FRAME inv, out;
    f_inv(f, inv);
    f_mul(f, inv, out);
    expect_frame_eq(out, kIdentity, 1e-14);
    f_mul(inv, f, out);
    expect_frame_eq(out, kIdentity, 1e-14);
}

TEST(LurixArithmetic, IdentityFrameIsNeutralOnEitherSide) {
    FRAME out;
    f_mul(kIdentity, kF, out);
    expect_frame_eq(out, kF, 0.0);
    f_mul(kF, kIdentity, out);
    expect_frame_eq(out, kF, 0.0);
}

// ------------------------------------------------------------ in-place use

// Irregular values that make every product inexact, so a result computed from
// a partly overwritten input differs from the true one.
void fill(double* p, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-3.0, 3.0);
    for (int i = 0; i < n; ++i) p[i] = d(gen);
}

struct Operands {
    Mat a, b;
    Vec u, v;
    FRAME f, g;
    Operands() {
        fill(&a[0][0], 9, 1);
        fill(&b[0][0], 9, 2);
        fill(u, 3, 3);
        fill(v, 3, 4);
        make_rot(1.1, u, f.mat);
        fill(f.pos, 3, 5);
        make_rot(-2.3, v, g.mat);
        fill(g.pos, 3, 6);
    }
};

double* V(void* p) { return static_cast<double*>(p); }
double (*M(void* p))[3] { return static_cast<double(*)[3]>(p); }
FRAME& F(void* p) { return *static_cast<FRAME*>(p); }

// One in-place case: `op` makes the call with `out` as its output; the case is
// run once into a separate buffer and once with `out` set to the input that
// `alias` selects. The two results must be bit-identical.
struct AliasCase {
    const char* name;
    void (*op)(Operands& o, void* out);
    void* (*alias)(Operands& o);
    std::size_t bytes;
};

void* sel_u(Operands& o) { return o.u; }
void* sel_v(Operands& o) { return o.v; }
void* sel_a(Operands& o) { return o.a; }
void* sel_b(Operands& o) { return o.b; }
void* sel_f(Operands& o) { return &o.f; }
void* sel_g(Operands& o) { return &o.g; }

using O = Operands;
const AliasCase kAliasCases[] = {
    {"v_ass(u, u)", [](O& o, void* r) { v_ass(o.u, V(r)); }, sel_u, sizeof(Vec)},
    {"v_add(u, v, u)", [](O& o, void* r) { v_add(o.u, o.v, V(r)); }, sel_u, sizeof(Vec)},
    {"v_add(u, v, v)", [](O& o, void* r) { v_add(o.u, o.v, V(r)); }, sel_v, sizeof(Vec)},
    {"v_sub(u, v, u)", [](O& o, void* r) { v_sub(o.u, o.v, V(r)); }, sel_u, sizeof(Vec)},
    {"v_sub(u, v, v)", [](O& o, void* r) { v_sub(o.u, o.v, V(r)); }, sel_v, sizeof(Vec)},
    {"v_cross(u, v, u)", [](O& o, void* r) { v_cross(o.u, o.v, V(r)); }, sel_u, sizeof(Vec)},
    {"v_cross(u, v, v)", [](O& o, void* r) { v_cross(o.u, o.v, V(r)); }, sel_v, sizeof(Vec)},
    {"sv_mul(s, u, u)", [](O& o, void* r) { sv_mul(1.7, o.u, V(r)); }, sel_u, sizeof(Vec)},
    {"mv_mul(a, u, u)", [](O& o, void* r) { mv_mul(o.a, o.u, V(r)); }, sel_u, sizeof(Vec)},
    {"m_ass(a, a)", [](O& o, void* r) { m_ass(o.a, M(r)); }, sel_a, sizeof(Mat)},
    {"m_mul(a, b, a)", [](O& o, void* r) { m_mul(o.a, o.b, M(r)); }, sel_a, sizeof(Mat)},
    {"m_mul(a, b, b)", [](O& o, void* r) { m_mul(o.a, o.b, M(r)); }, sel_b, sizeof(Mat)},
    {"m_mul(a, a, a)", [](O& o, void* r) { m_mul(o.a, o.a, M(r)); }, sel_a, sizeof(Mat)},
    {"sm_mul(s, a, a)", [](O& o, void* r) { sm_mul(-0.3, o.a, M(r)); }, sel_a, sizeof(Mat)},
    {"m_trans(a, a)", [](O& o, void* r) { m_trans(o.a, M(r)); }, sel_a, sizeof(Mat)},
    {"make_frame(f.mat, f.pos, f)", [](O& o, void* r) { make_frame(o.f.mat, o.f.pos, F(r)); },
     sel_f, sizeof(FRAME)},
    {"f_mul(f, g, f)", [](O& o, void* r) { f_mul(o.f, o.g, F(r)); }, sel_f, sizeof(FRAME)},
    {"f_mul(f, g, g)", [](O& o, void* r) { f_mul(o.f, o.g, F(r)); }, sel_g, sizeof(FRAME)},
    {"f_mul(f, f, f)", [](O& o, void* r) { f_mul(o.f, o.f, F(r)); }, sel_f, sizeof(FRAME)},
    {"f_inv(f, f)", [](O& o, void* r) { f_inv(o.f, F(r)); }, sel_f, sizeof(FRAME)},
    {"f_ass(f, f)", [](O& o, void* r) { f_ass(o.f, F(r)); }, sel_f, sizeof(FRAME)},
};

TEST(LurixInPlace, EveryOutputMayBeAnInput) {
    for (const AliasCase& c : kAliasCases) {
        Operands separate;
        FRAME fresh;  // large enough for any of the outputs
        c.op(separate, &fresh);

        Operands o;
        void* out = c.alias(o);
        c.op(o, out);
        EXPECT_TRUE(same_bits(out, &fresh, c.bytes)) << c.name;
    }
}

TEST(LurixInPlace, InverseInPlaceComposesToIdentity) {
    Operands o;
    FRAME f = o.f;
    f_inv(f, f);
    FRAME out;
    f_mul(o.f, f, out);
    expect_frame_eq(out, kIdentity, 1e-14);
}

// ------------------------------------------------------------ elementary rotations

TEST(LurixRotation, ElementaryRotationsTurnRightHanded) {
    struct Case {
        const char* name;
        int (*rot)(double, double[3][3]);
        Vec from, to;
    };
    const Case cases[] = {
        {"ma", ma, {0, 1, 0}, {0, 0, 1}},
        {"mb", mb, {0, 0, 1}, {1, 0, 0}},
        {"mc", mc, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Mat m;
        fill(&m[0][0], 9, 7);  // stale content must be overwritten
        EXPECT_EQ(c.rot(M_PI / 2, m), 0);
        Vec v;
        mv_mul(m, c.from, v);
        SCOPED_TRACE(c.name);
        expect_vec(v, c.to[0], c.to[1], c.to[2], 1e-15);
        // The fixed axis keeps its exact 1 and zeros.
        Mat zero_angle;
        c.rot(0.0, zero_angle);
        const Mat identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        expect_mat_near(zero_angle, identity, 0.0);
    }
}

TEST(LurixRotation, MakeRotDegenerateInputsGiveIdentity) {
    const Mat identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec zero = {0, 0, 0};
    Mat m;
    fill(&m[0][0], 9, 8);
    make_rot(1.2, zero, m);
    EXPECT_TRUE(same_bits(m, identity, sizeof m));
    fill(&m[0][0], 9, 8);
    make_rot(0.0, kU, m);
    EXPECT_TRUE(same_bits(m, identity, sizeof m));
}

TEST(LurixRotation, MakeRotAboutBaseAxesMatchesElementaryRotations) {
    struct Case {
        const char* name;
        int (*rot)(double, double[3][3]);
        Vec axis;
    };
    const Case cases[] = {
        {"ma", ma, {1, 0, 0}},
        {"mb", mb, {0, 1, 0}},
        {"mc", mc, {0, 0, 2}},  // length does not matter
    };
    for (const Case& c : cases) {
        for (double theta : {0.4, -1.3, 2.8}) {
            Mat want, got;
            c.rot(theta, want);
            make_rot(theta, c.axis, got);
            SCOPED_TRACE(std::string(c.name) + " theta=" + std::to_string(theta));
            expect_mat_near(got, want, 1e-15);
        }
    }
}

// ------------------------------------------------------------ arctan2

TEST(LurixArctan2, FixedAnglesUseTheLibraryPi) {
    EXPECT_EQ(lurix_pi, 3.141592653);
    EXPECT_EQ(lurix_half_pi, 1.5707963265);
    EXPECT_EQ(lurix_half_pi * 2.0, lurix_pi);

    struct Case {
        double y, x, want;
    };
    const Case cases[] = {
        {0.0, -1.0, 3.141592653},
        {-0.0, -1.0, 3.141592653},  // negative zero counts as zero
        {1.0, 0.0, 1.5707963265},
        {1.0, -0.0, 1.5707963265},
        {-1.0, 0.0, -1.5707963265},
        {0.0, 0.0, 0.0},
        {-0.0, -0.0, 0.0},
        {1.0, -1.0, std::atan(-1.0) + 3.141592653},
        {-1.0, -1.0, std::atan(1.0) - 3.141592653},
        {2.0, -1.0, std::atan(-2.0) + 3.141592653},
        {1.0, 1.0, std::atan(1.0)},
        {-3.0, 2.0, std::atan(-1.5)},
        {0.0, 5.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(arctan2(c.y, c.x), c.want) << "arctan2(" << c.y << ", " << c.x << ")";
    }
    // The gap to the true value where the library's pi enters.
    EXPECT_NEAR(std::atan2(0.0, -1.0) - arctan2(0.0, -1.0), 5.9e-10, 1e-11);
}

// ------------------------------------------------------------ rot_axis

TEST(LurixRotAxis, SpecialMatrices) {
    const double h = std::sqrt(0.5);
    struct Case {
        const char* name;
        Mat m;
        Vec axis;
        double angle;
    };
    const Case cases[] = {
        {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 0, 0}, 0.0},
        {"quarter turn about z", {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 1}, 1.5707963265},
        {"half turn about x", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {1, 0, 0}, 3.141592653},
        {"half turn about z", {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 1}, 3.141592653},
        {"half turn about y", {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 1, 0}, 3.141592653},
        // x component zero: z takes its sign from m[1][2].
        {"half turn about (0, 1, -1)",
         {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
         {0, h, -h},
         3.141592653},
        {"half turn about (0, 1, 1)", {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {0, h, h}, 3.141592653},
        // x component non-zero: y and z follow m[0][1] and m[0][2].
        {"half turn about (1, 1, 0)", {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {h, h, 0}, 3.141592653},
        {"half turn about (1, -1, 0)",
         {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
         {h, -h, 0},
         3.141592653},
        {"half turn about (1, 0, -1)",
         {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
         {h, 0, -h},
         3.141592653},
        // Symmetric, inside the general range: the skew part is exactly zero.
        {"symmetric non-rotation", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {1, 0, 0}, 0.0},
        {"not a number", {{kNaN, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        Vec axis = {kNaN, kNaN, kNaN};  // every component must be written
        const double angle = rot_axis(c.m, axis);
        EXPECT_EQ(angle, c.angle) << c.name;
        EXPECT_EQ(axis[0], c.axis[0]) << c.name;
        EXPECT_EQ(axis[1], c.axis[1]) << c.name;
        EXPECT_EQ(axis[2], c.axis[2]) << c.name;
    }
}

TEST(LurixRotAxis, HalfTurnAxisRebuildsTheMatrix) {
    // Every half turn whose axis has a zero component, where the signs are
    // hardest to recover. With integer axis components a, m = 2 a a^T / |a|^2 - I
    // has exact entries, so the half-turn branch runs; the returned axis and
    // angle must give back m, up to the library pi's gap in the sine.
    const Vec axes[] = {{1, 0, 0}, {0, 1, 0},  {0, 0, 1}, {0, 1, 1}, {0, 1, -1},
                        {1, 0, 1}, {1, 0, -1}, {1, 1, 0}, {1, -1, 0}};
    for (const Vec& a : axes) {
        const double n = v_dot(a, a);
        Mat m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = 2.0 * a[i] * a[j] / n - (i == j ? 1.0 : 0.0);
        Vec axis;
        const double angle = rot_axis(m, axis);
        EXPECT_EQ(angle, lurix_pi);
        Mat back;
        make_rot(angle, axis, back);
        SCOPED_TRACE("axis (" + std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " +
                     std::to_string(a[2]) + ")");
        expect_mat_near(back, m, 1e-9);
    }
}

TEST(LurixRotAxis, RoundTripThroughMakeRot) {
    std::mt19937 gen(20240611);
    std::normal_distribution<double> normal;
    for (int n = 0; n < 200; ++n) {
        Vec u = {normal(gen), normal(gen), normal(gen)};
        sv_mul(1.0 / std::sqrt(v_dot(u, u)), u, u);
        for (double theta : {1e-6, 0.3, 1.2, 1.57, 2.0, 3.0, -0.3, -2.0}) {
            Mat m;
            make_rot(theta, u, m);
            Vec axis;
            const double angle = rot_axis(m, axis);
            const double sign = theta > 0 ? 1.0 : -1.0;
            // Above pi/2 the angle comes out as atan(...) + lurix_pi, about
            // 5.9e-10 short; below it agrees to rounding (looser near zero,
            // where the axis is recovered from a tiny skew part).
            const double angle_tol = std::fabs(theta) > M_PI / 2 ? 7e-10 : 1e-14;
            EXPECT_NEAR(angle, sign * theta, angle_tol) << "theta=" << theta;
            const double axis_tol = std::fabs(theta) < 1e-3 ? 1e-9 : 1e-13;
            expect_vec(axis, sign * u[0], sign * u[1], sign * u[2], axis_tol);
        }
    }
    // The value the gap leads to for theta = 2.
    const Vec z = {0, 0, 1};
    Mat m;
    make_rot(2.0, z, m);
    Vec axis;
    EXPECT_NEAR(rot_axis(m, axis), 1.999999999410207, 1e-15);
}

// Near a half turn the skew part (2 sin(angle) times the axis) vanishes, so
// the axis has to come from the symmetric part. Each case: the matrix, the
// axis and angle it was built from, and whether the sign of the axis is
// defined (it is not at the half turn itself, where u and -u give the same
// rotation).
struct NearHalfTurn {
    std::string name;
    Mat m;
    Vec u;
    double angle;
    bool signed_axis;
};

void expect_axis_angle(const NearHalfTurn& c) {
    SCOPED_TRACE(c.name + " about (" + std::to_string(c.u[0]) + ", " + std::to_string(c.u[1]) +
                 ", " + std::to_string(c.u[2]) + ")");
    Vec axis = {kNaN, kNaN, kNaN};
    const double angle = rot_axis(c.m, axis);
    // The library's pi leaves angles beyond pi/2 up to 5.9e-10 short.
    EXPECT_NEAR(angle, c.angle, 1e-9);
    EXPECT_LE(angle, lurix_pi);
    const double sign = (c.signed_axis || v_dot(axis, c.u) >= 0.0) ? 1.0 : -1.0;
    expect_vec(axis, sign * c.u[0], sign * c.u[1], sign * c.u[2], 1e-9);
}

void half_turn(const Vec u, Mat m) {  // 2 u u^T - I, exactly symmetric
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = 2.0 * u[i] * u[j] - (i == j ? 1.0 : 0.0);
}

TEST(LurixRotAxis, AtAndNearHalfTurnOverRandomAxes) {
    std::mt19937 gen(20250301);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> ulps(-4, 4);
    for (int n = 0; n < 500; ++n) {
        Vec u = {normal(gen), normal(gen), normal(gen)};
        if (n % 10 == 0) u[n / 10 % 3] = 0.0;  // some axes in a base plane
        sv_mul(1.0 / std::sqrt(v_dot(u, u)), u, u);

        std::vector<NearHalfTurn> cases;
        // Exactly symmetric: the skew part is zero, so there is no sign to go
        // by; the axis comes out with its first non-zero component positive
        // and the angle is the library's pi.
        const double first = u[0] != 0.0 ? u[0] : u[1];
        NearHalfTurn exact{"2 u u^T - I", {}, {u[0], u[1], u[2]}, M_PI, true};
        if (first < 0.0) sv_mul(-1.0, exact.u, exact.u);
        half_turn(u, exact.m);
        Vec ignored;
        EXPECT_EQ(rot_axis(exact.m, ignored), lurix_pi);
        cases.push_back(exact);
        // The exact half turn with every entry moved by a few ulps.
        NearHalfTurn nudged = exact;
        nudged.name = "2 u u^T - I within rounding";
        nudged.signed_axis = false;
        for (auto& row : nudged.m)
            for (double& e : row) e += ulps(gen) * std::numeric_limits<double>::epsilon() / 2;
        cases.push_back(nudged);
        NearHalfTurn rodrigues{"make_rot(pi)", {}, {u[0], u[1], u[2]}, M_PI, false};
        make_rot(M_PI, u, rodrigues.m);
        cases.push_back(rodrigues);
        // Short of the half turn by d: through the switch between the general
        // formula and the half-turn one (1 + cos(angle) = 1e-6 at d ~ 1.4e-3).
        for (double d : {1e-12, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1.3e-3, 1.4e-3,
                         1.5e-3, 2e-3, 1e-2, 0.1}) {
            NearHalfTurn shy{
                "make_rot(pi - " + std::to_string(d) + ")", {}, {u[0], u[1], u[2]}, M_PI - d, true};
            make_rot(M_PI - d, u, shy.m);
            cases.push_back(shy);
        }
        for (const NearHalfTurn& c : cases) expect_axis_angle(c);
        if (::testing::Test::HasFailure()) break;  // one axis tells the story
    }
}

// ------------------------------------------------------------ mabc

void abc_matrix(double a, double b, double c, Mat out) {
    Mat mb_, mc_;
    ma(a, out);
    mb(b, mb_);
    mc(c, mc_);
    m_mul(out, mb_, out);
    m_mul(out, mc_, out);
}

TEST(LurixMabc, RoundTripThroughElementaryRotations) {
    struct Case {
        double a, b, c;
        double tol;  // angles beyond pi/2 carry the library pi's gap
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0},      {0.3, -0.2, 0.1, 1e-15},  {-1.2, 1.4, 1.0, 1e-14},
        {2.5, 0.5, -0.7, 7e-10},   {-3.0, -1.0, 2.9, 7e-10}, {1.0, 1.5707, -2.0, 1e-9},
        {0.2, -1.5707, 0.4, 1e-9}, {3.1, 0.01, -3.1, 7e-10},
    };
    for (const Case& c : cases) {
        Mat m;
        abc_matrix(c.a, c.b, c.c, m);
        Vec abc;
        EXPECT_EQ(mabc(m, abc), 0);
        EXPECT_NEAR(abc[0], c.a, c.tol) << c.a << " " << c.b << " " << c.c;
        EXPECT_NEAR(abc[1], c.b, c.tol) << c.a << " " << c.b << " " << c.c;
        EXPECT_NEAR(abc[2], c.c, c.tol) << c.a << " " << c.b << " " << c.c;
    }
    Mat m;
    abc_matrix(0.1, 0.2, 2.9, m);
    Vec abc;
    mabc(m, abc);
    EXPECT_NEAR(abc[2], 2.899999999410207, 1e-15);
}

TEST(LurixMabc, BranchesAtAndBeyondGimbalLock) {
    Vec abc;
    // m[0][2] exactly 1: the general branch, asin at full precision.
    const Mat at_one = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
    mabc(at_one, abc);
    EXPECT_EQ(abc[0], 0.0);
    EXPECT_EQ(abc[1], std::asin(1.0));
    EXPECT_EQ(abc[2], 0.0);

    // Just beyond +1: alpha fixed at 0, gamma from m[2][1] and m[1][1].
    Mat above;
    abc_matrix(0.0, M_PI / 2, 0.6, above);
    above[0][2] = std::nextafter(1.0, 2.0);
    mabc(above, abc);
    EXPECT_EQ(abc[0], 0.0);
    EXPECT_EQ(abc[1], 1.5707963265);
    EXPECT_EQ(abc[2], arctan2(above[2][1], above[1][1]));
    EXPECT_NEAR(abc[2], 0.6, 1e-15);

    // Just beyond -1: gamma from m[1][0] and m[2][0].
    Mat below;
    abc_matrix(0.0, -M_PI / 2, -0.6, below);
    below[0][2] = std::nextafter(-1.0, -2.0);
    mabc(below, abc);
    EXPECT_EQ(abc[0], 0.0);
    EXPECT_EQ(abc[1], -1.5707963265);
    EXPECT_EQ(abc[2], arctan2(below[1][0], below[2][0]));
    EXPECT_NEAR(abc[2], -0.6, 1e-15);
}

}  // namespace
