// FK: kinematic model of the 7-joint arm (PA10 link geometry).
//
// Joints 0 to 6, numbered from the base outwards, turn alternately about z and
// y: joints 0, 2, 4, 6 about their frame's z axis, joints 1, 3, 5 about its y
// axis. At all angles zero every link frame is aligned with the base and the arm
// points straight up along base z:
//   shoulder (frames 0, 1) at (0, 0, 315),
//   elbow    (frames 2, 3) 450 further along the z axis of frame 2,
//   wrist    (frames 4, 5) 500 further along the z axis of frame 4,
//   flange   (frame 6)      80 further along the z axis of frame 6,
//   tool     (frame 7)     flange composed with the tool frame (set_tool).
//
// Units: angles in radians, lengths in millimetres (positions, the tool offset
// and the linear rows of the Jacobian alike).
//
// Jacobian (jacob): 6 rows of 7, J[row][joint], everything in base
// coordinates, reference point the origin of the tool frame (frame 7):
//   rows 0-2: linear velocity of the tool point per unit joint rate (mm/rad),
//             axis[j] x (tool point - origin of frame j);
//   rows 3-5: angular velocity per unit joint rate, the unit axis of joint j.
// So J * (joint rates) gives the tool point's linear velocity, then the
// angular velocity.
//
// State: the tool frame is the only setting; calc_fk recomputes everything else
// from the angles and the tool, and link_frame and jacob report what the last
// calc_fk left. A new tool shows from the next calc_fk on. Nothing else is kept
// between calls, and nothing is allocated.
//
// Thread safety: none inside. Calls on one object must not overlap, except
// that the const calls (link_frame, jacob) may run together; the owner
// serialises set_tool against a sample's calc_fk / link_frame / jacob.
#pragma once

#include "lurix.h"

class FK {
  public:
    // Tool frame = identity (tool point at the flange).
    FK();
    ~FK();

    // Recomputes every link frame, joint axis and lever arm from th[0..6].
    int calc_fk(const double* th);

    // Frame i (0 to 6: the frame after joint i, 6 being the flange; 7: the
    // tool frame) in base coordinates, as left by the last calc_fk.
    int link_frame(int i, FRAME* f) const;

    // Tool frame relative to the flange (frame 6). Used unchanged: nothing
    // checks that its matrix is a rotation.
    int set_tool(const FRAME* f);
    // The tool frame as last set (identity before).
    const FRAME& tool_frame() const { return tool; }

    // The 6x7 Jacobian of the tool point, as left by the last calc_fk.
    int jacob(double J[6][7]) const;

  private:
    double link_rot[8][3][3] = {};   // orientation of frame k in base coordinates
    double link_pos[8][3] = {};      // origin of frame k in base coordinates
    double axis[7][3] = {};          // unit axis of joint j in base coordinates
    double arm[7][3] = {};           // from the origin of frame j to the tool point
    double link_vec[4][3] = {};      // upper arm, forearm, wrist-to-flange, tool offset
    double joint_rot[7][3][3] = {};  // elementary rotation of joint j
    FRAME tool;                      // tool frame relative to the flange
};
