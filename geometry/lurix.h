// lurix: geometry over fixed-size arrays of doubles.
//
// A vector is double[3] (x, y, z). A matrix is double[3][3], row-major
// (m[i][j] is row i, column j), and acts on column vectors: mv_mul gives m * v,
// so the columns of a rotation matrix are the axes of the rotated system in
// parent coordinates. A FRAME maps its own coordinates to its parent's:
// p_parent = mat * p + pos.
//
// Conventions shared by every function:
// - inputs first, output last; the copies (v_ass, m_ass, f_ass) take the source
//   first, the scalings (sv_mul, sm_mul) the scalar first, m_vec the column
//   index first;
// - an output may be the very object given as an input (in-place use); outputs
//   that only partly overlap an input are not supported;
// - no allocation, no state, no error reporting: non-finite inputs simply
//   propagate, and nothing checks that a matrix is a rotation;
// - sums run left to right, index 0 first; functions returning int return 0.
// Angles are radians; lengths carry whatever unit the caller uses. All
// functions are reentrant.
#pragma once

// The library's own pi. Every fixed angle that the rotation functions return,
// add or subtract is lurix_pi or +-lurix_half_pi; only results of atan and asin
// carry full precision.
constexpr double lurix_pi = 3.141592653;
constexpr double lurix_half_pi = 1.5707963265;  // exactly lurix_pi / 2

// Rotation of the frame relative to its parent, then the frame's origin in
// parent coordinates. Plain data: no constructor, no invariant.
struct FRAME {
    double mat[3][3];
    double pos[3];
};

// Vectors.
void v_ass(const double src[3], double dst[3]);                     // dst = src
void v_add(const double a[3], const double b[3], double out[3]);    // a + b
void v_sub(const double a[3], const double b[3], double out[3]);    // a - b
double v_dot(const double a[3], const double b[3]);                 // a . b
void v_cross(const double a[3], const double b[3], double out[3]);  // a x b
void sv_mul(double s, const double v[3], double out[3]);            // s * v

// Matrices.
void m_ass(const double src[3][3], double dst[3][3]);                      // dst = src
void m_mul(const double a[3][3], const double b[3][3], double out[3][3]);  // a * b
void sm_mul(double s, const double m[3][3], double out[3][3]);             // s * m
void m_trans(const double m[3][3], double out[3][3]);                      // transpose
void mv_mul(const double m[3][3], const double v[3], double out[3]);       // m * v
void m_vec(int i, const double m[3][3], double out[3]);                    // column i (0 to 2) of m

// Frames.
void make_frame(const double mat[3][3], const double pos[3], FRAME& f);
void f_mul(const FRAME& a, const FRAME& b, FRAME& out);  // a o b: b's coordinates to a's parent
void f_inv(const FRAME& f, FRAME& out);                  // inverse, assuming mat is a rotation
void f_ass(const FRAME& src, FRAME& dst);                // dst = src

// Elementary rotations by theta about x, y and z.
int ma(double theta, double m[3][3]);
int mb(double theta, double m[3][3]);
int mc(double theta, double m[3][3]);

// Rotation by theta about axis (any length; a zero axis or a zero angle gives
// the identity). The caller's axis is left unchanged.
void make_rot(double theta, const double axis[3], double m[3][3]);

// Unit axis and angle (0 to lurix_pi) of the rotation m. No rotation gives
// axis (1, 0, 0) and 0, and so does a symmetric m (skew part exactly zero)
// unless it is within 1e-6 in cos(angle) of a half turn. Within that band the
// axis comes from the symmetric part of m and points along the skew part; an
// exactly symmetric half turn gives lurix_pi and the axis whose first non-zero
// component is positive. All three axis components are written in every case.
double rot_axis(const double m[3][3], double axis[3]);

// Angle of the point (x, y), from -lurix_pi to lurix_pi. Note the order: y first.
double arctan2(double y, double x);

// Angles (alpha, beta, gamma) with m = ma(alpha) * mb(beta) * mc(gamma);
// beta in [-pi/2, pi/2], alpha and gamma in [-lurix_pi, lurix_pi].
int mabc(const double m[3][3], double abc[3]);
