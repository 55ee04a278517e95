// lurix: vector, matrix, frame and rotation functions (see lurix.h).
//
// Every function is written so that its output may be one of its inputs: an
// element-wise operation reads each element just before writing the element of
// the same index; everything else reads all it needs (or builds its result in a
// local temporary) before the first write to the output.
#include "lurix.h"

#include <cassert>
#include <cmath>

// ---------------------------------------------------------------- vectors

void v_ass(const double src[3], double dst[3]) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

void v_add(const double a[3], const double b[3], double out[3]) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void v_sub(const double a[3], const double b[3], double out[3]) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

double v_dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void v_cross(const double a[3], const double b[3], double out[3]) {
    const double a0 = a[0], a1 = a[1], a2 = a[2];
    const double b0 = b[0], b1 = b[1], b2 = b[2];
    out[0] = a1 * b2 - a2 * b1;
    out[1] = a2 * b0 - a0 * b2;
    out[2] = a0 * b1 - a1 * b0;
}

void sv_mul(double s, const double v[3], double out[3]) {
    out[0] = s * v[0];
    out[1] = s * v[1];
    out[2] = s * v[2];
}

// ---------------------------------------------------------------- matrices

void m_ass(const double src[3][3], double dst[3][3]) {
    for (int i = 0; i < 3; ++i) {
        dst[i][0] = src[i][0];
        dst[i][1] = src[i][1];
        dst[i][2] = src[i][2];
    }
}

void m_mul(const double a[3][3], const double b[3][3], double out[3][3]) {
    // The nine products go into a local temporary, row by row, and only then
    // into out, so out may be a or b. Written out in full: the arm model calls
    // this seven times per sample, and the temporary stays in registers.
    const double b00 = b[0][0], b01 = b[0][1], b02 = b[0][2];
    const double b10 = b[1][0], b11 = b[1][1], b12 = b[1][2];
    const double b20 = b[2][0], b21 = b[2][1], b22 = b[2][2];
    const double t00 = a[0][0] * b00 + a[0][1] * b10 + a[0][2] * b20;
    const double t01 = a[0][0] * b01 + a[0][1] * b11 + a[0][2] * b21;
    const double t02 = a[0][0] * b02 + a[0][1] * b12 + a[0][2] * b22;
    const double t10 = a[1][0] * b00 + a[1][1] * b10 + a[1][2] * b20;
    const double t11 = a[1][0] * b01 + a[1][1] * b11 + a[1][2] * b21;
    const double t12 = a[1][0] * b02 + a[1][1] * b12 + a[1][2] * b22;
    const double t20 = a[2][0] * b00 + a[2][1] * b10 + a[2][2] * b20;
    const double t21 = a[2][0] * b01 + a[2][1] * b11 + a[2][2] * b21;
    const double t22 = a[2][0] * b02 + a[2][1] * b12 + a[2][2] * b22;
    out[0][0] = t00;
    out[0][1] = t01;
    out[0][2] = t02;
    out[1][0] = t10;
    out[1][1] = t11;
    out[1][2] = t12;
    out[2][0] = t20;
    out[2][1] = t21;
    out[2][2] = t22;
}

void sm_mul(double s, const double m[3][3], double out[3][3]) {
    for (int i = 0; i < 3; ++i) {
        out[i][0] = s * m[i][0];
        out[i][1] = s * m[i][1];
        out[i][2] = s * m[i][2];
    }
}

void m_trans(const double m[3][3], double out[3][3]) {
    out[0][0] = m[0][0];
    out[1][1] = m[1][1];
    out[2][2] = m[2][2];
    // Each off-diagonal pair is read in full before either element is written,
    // which makes m_trans(m, m) a transpose in place.
    double lo = m[1][0], hi = m[0][1];
    out[0][1] = lo;
    out[1][0] = hi;
    lo = m[2][1];
    hi = m[1][2];
    out[1][2] = lo;
    out[2][1] = hi;
    lo = m[2][0];
    hi = m[0][2];
    out[0][2] = lo;
    out[2][0] = hi;
}

void mv_mul(const double m[3][3], const double v[3], double out[3]) {
    const double v0 = v[0], v1 = v[1], v2 = v[2];
    const double t0 = m[0][0] * v0 + m[0][1] * v1 + m[0][2] * v2;
    const double t1 = m[1][0] * v0 + m[1][1] * v1 + m[1][2] * v2;
    const double t2 = m[2][0] * v0 + m[2][1] * v1 + m[2][2] * v2;
    out[0] = t0;
    out[1] = t1;
    out[2] = t2;
}

void m_vec(int i, const double m[3][3], double out[3]) {
    assert(i >= 0 && i < 3);
    out[0] = m[0][i];
    out[1] = m[1][i];
    out[2] = m[2][i];
}

// ---------------------------------------------------------------- frames

void make_frame(const double mat[3][3], const double pos[3], FRAME& f) {
    m_ass(mat, f.mat);
    v_ass(pos, f.pos);
}

void f_mul(const FRAME& a, const FRAME& b, FRAME& out) {
    // The position is finished before out.mat is overwritten, and the rotation
    // product reads no position, so out may be a, b or both.
    double t[3];
    mv_mul(a.mat, b.pos, t);
    v_add(a.pos, t, out.pos);
    m_mul(a.mat, b.mat, out.mat);
}

void f_inv(const FRAME& f, FRAME& out) {
    out.pos[0] = -f.pos[0];
    out.pos[1] = -f.pos[1];
    out.pos[2] = -f.pos[2];
    m_trans(f.mat, out.mat);
    mv_mul(out.mat, out.pos, out.pos);
}

void f_ass(const FRAME& src, FRAME& dst) {
    v_ass(src.pos, dst.pos);
    m_ass(src.mat, dst.mat);
}

// ---------------------------------------------------------------- rotations

namespace {

void set_zero(double m[3][3]) {
    for (int i = 0; i < 3; ++i) {
        m[i][0] = 0.0;
        m[i][1] = 0.0;
        m[i][2] = 0.0;
    }
}

void set_identity(double m[3][3]) {
    set_zero(m);
    m[0][0] = 1.0;
    m[1][1] = 1.0;
    m[2][2] = 1.0;
}

}  // namespace

int ma(double theta, double m[3][3]) {
    const double c = std::cos(theta), s = std::sin(theta);
    set_zero(m);
    m[0][0] = 1.0;
    m[1][1] = c;
    m[1][2] = -s;
    m[2][1] = s;
    m[2][2] = c;
    return 0;
}

int mb(double theta, double m[3][3]) {
    const double c = std::cos(theta), s = std::sin(theta);
    set_zero(m);
    m[0][0] = c;
    m[0][2] = s;
    m[1][1] = 1.0;
    m[2][0] = -s;
    m[2][2] = c;
    return 0;
}

int mc(double theta, double m[3][3]) {
    const double c = std::cos(theta), s = std::sin(theta);
    set_zero(m);
    m[0][0] = c;
    m[0][1] = -s;
    m[1][0] = s;
    m[1][1] = c;
    m[2][2] = 1.0;
    return 0;
}

void make_rot(double theta, const double axis[3], double m[3][3]) {
    const double n = std::sqrt(v_dot(axis, axis));
    if (n == 0.0 || theta == 0.0) {
        set_identity(m);
        return;
    }
    const double u0 = axis[0] / n, u1 = axis[1] / n, u2 = axis[2] / n;
    const double cs = std::cos(theta), sn = std::sin(theta);
    const double k = 1.0 - cs;
    // Rodrigues' formula: cs * I + sn * [u]x + k * u u^T.
    m[0][0] = cs + k * u0 * u0;
    m[0][1] = k * u0 * u1 - sn * u2;
    m[0][2] = k * u0 * u2 + sn * u1;
    m[1][0] = k * u0 * u1 + sn * u2;
    m[1][1] = cs + k * u1 * u1;
    m[1][2] = k * u1 * u2 - sn * u0;
    m[2][0] = k * u0 * u2 - sn * u1;
    m[2][1] = k * u1 * u2 + sn * u0;
    m[2][2] = cs + k * u2 * u2;
}

namespace {

// Within this of -1 the cosine marks a rotation within about 1.4e-3 rad of a
// half turn. There the skew part is at most about 2.8e-3 long and its rounding
// would show in an axis taken from it, so the axis comes from the symmetric
// part instead; beyond it both ways agree to about 1e-13.
constexpr double kNearHalfTurn = 1e-6;

bool first_nonzero_is_negative(const double v[3]) {
    if (v[0] != 0.0) return v[0] < 0.0;
    if (v[1] != 0.0) return v[1] < 0.0;
    return v[2] < 0.0;
}

// Unit axis of a rotation near a half turn, from its symmetric part
// (m + m^T) / 2 = ct I + (1 - ct) u u^T. The pivot is the largest diagonal
// entry, whose u component is at least 1/sqrt(3) in size: it comes from the
// diagonal, the others from the off-diagonal entries of its row. The sign
// makes the axis point along the skew part w (2 sin(angle) u); when w gives no
// sign the first non-zero component is made positive.
void half_turn_axis(const double m[3][3], double ct, const double w[3], double axis[3]) {
    int p = 0;
    for (int i = 1; i < 3; ++i)
        if (m[i][i] > m[p][p]) p = i;
    const double lead = m[p][p] - ct;  // (1 - ct) u_p^2
    const double up = std::sqrt(lead / (1.0 - ct));
    for (int i = 0; i < 3; ++i)
        axis[i] = i == p ? up : (m[p][i] + m[i][p]) * 0.5 * up / lead;  // u_i = s_pi u_p / lead

    const double along_w = v_dot(axis, w);
    const bool flip = along_w != 0.0 ? along_w < 0.0 : first_nonzero_is_negative(axis);
    const double scale = (flip ? -1.0 : 1.0) / std::sqrt(v_dot(axis, axis));
    // 0.0 + keeps a zero component +0.0 when the axis is flipped.
    for (int i = 0; i < 3; ++i) axis[i] = 0.0 + axis[i] * scale;
}

}  // namespace

double rot_axis(const double m[3][3], double axis[3]) {
    const double ct = ((m[0][0] + m[1][1]) + m[2][2] - 1.0) * 0.5;
    // The skew part is 2 sin(angle) times the axis.
    const double w[3] = {m[2][1] - m[1][2], m[0][2] - m[2][0], m[1][0] - m[0][1]};
    const double sw = std::sqrt(v_dot(w, w));

    if (ct < -1.0 + kNearHalfTurn) {
        // At or near a half turn; an exactly symmetric m (w zero) gives lurix_pi.
        half_turn_axis(m, ct, w, axis);
        return arctan2(sw * 0.5, ct);
    }

    // No rotation (this also catches a ct that is not a number), or a
    // symmetric matrix inside the general range.
    if (!(ct < 1.0) || sw == 0.0) {
        axis[0] = 1.0;
        axis[1] = 0.0;
        axis[2] = 0.0;
        return 0.0;
    }
    axis[0] = w[0] / sw;
    axis[1] = w[1] / sw;
    axis[2] = w[2] / sw;
    return arctan2(sw * 0.5, ct);
}

double arctan2(double y, double x) {
    if (x > 0.0) return std::atan(y / x);
    if (x < 0.0) {
        if (y > 0.0) return std::atan(y / x) + lurix_pi;
        if (y < 0.0) return std::atan(y / x) - lurix_pi;
        return lurix_pi;
    }
    // x counts as zero (this includes -0.0 and a NaN).
    if (y > 0.0) return lurix_half_pi;
    if (y < 0.0) return -lurix_half_pi;
    return 0.0;
}

int mabc(const double m[3][3], double abc[3]) {
    // Beyond +-1 (only reachable through rounding) asin is undefined: the x and
    // z axes coincide, alpha is fixed at 0 and gamma takes the whole rotation.
    if (m[0][2] > 1.0) {
        abc[1] = lurix_half_pi;
        abc[0] = 0.0;
        abc[2] = arctan2(m[2][1], m[1][1]);
    } else if (m[0][2] < -1.0) {
        abc[1] = -lurix_half_pi;
        abc[0] = 0.0;
        abc[2] = arctan2(m[1][0], m[2][0]);
    } else {
        abc[1] = std::asin(m[0][2]);
        abc[0] = arctan2(-m[1][2], m[2][2]);
        abc[2] = arctan2(-m[0][1], m[0][0]);
    }
    return 0;
}
