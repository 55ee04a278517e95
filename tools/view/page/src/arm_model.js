// The 7-joint arm's geometry (as forward_kinematics/fk.cpp): joints 0, 2, 4,
// 6 turn about z, 1, 3, 5 about y; shoulder 315 mm up, upper arm 450 mm,
// forearm 500 mm, wrist to flange 80 mm, each along the z axis of the frame
// after its joint. Returns the points base, shoulder, elbow, wrist, flange
// in mm, base coordinates.
const SHOULDER = 315, UPPER_ARM = 450, FOREARM = 500, WRIST_TO_FLANGE = 80;

function rotZ(a) {
  const c = Math.cos(a), s = Math.sin(a);
  return [[c, -s, 0], [s, c, 0], [0, 0, 1]];
}
function rotY(a) {
  const c = Math.cos(a), s = Math.sin(a);
  return [[c, 0, s], [0, 1, 0], [-s, 0, c]];
}
function mul(a, b) {
  return a.map((row) => [0, 1, 2].map((j) => row[0] * b[0][j] + row[1] * b[1][j] + row[2] * b[2][j]));
}
function along(p, m, length) {
  return [p[0] + m[0][2] * length, p[1] + m[1][2] * length, p[2] + m[2][2] * length];
}

export function armPoints(th) {
  const rots = [];
  let m = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];
  for (let j = 0; j < 7; j++) {
    m = mul(m, j % 2 === 0 ? rotZ(th[j]) : rotY(th[j]));
    rots.push(m);
  }
  const shoulder = [0, 0, SHOULDER];
  const elbow = along(shoulder, rots[2], UPPER_ARM);
  const wrist = along(elbow, rots[4], FOREARM);
  const flange = along(wrist, rots[6], WRIST_TO_FLANGE);
  return [[0, 0, 0], shoulder, elbow, wrist, flange];
}
