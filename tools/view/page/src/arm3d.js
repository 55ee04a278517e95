// The arm in 3D from its joint angles, with the tool frame (the kinematics'
// "frame") and the references written from this page, in mm, z up.
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { armPoints } from "./arm_model.js";
import { throttledDraw, watchShown } from "./frames.js";

function frameMatrix(values) {
  // 12 values: the rotation row by row, then the position.
  const m = new THREE.Matrix4();
  m.set(values[0], values[1], values[2], values[9],
        values[3], values[4], values[5], values[10],
        values[6], values[7], values[8], values[11],
        0, 0, 0, 1);
  return m;
}

// Whether WebGL is drawn on the CPU here (no GPU): multisampling there costs
// the machine the loop runs on more than the smoother edges are worth.
function softwareWebGL() {
  const gl = document.createElement("canvas").getContext("webgl");
  if (!gl) return true;
  const info = gl.getExtension("WEBGL_debug_renderer_info");
  const name = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : "";
  gl.getExtension("WEBGL_lose_context")?.loseContext();
  return /swiftshader|llvmpipe|software/i.test(name);
}

export class ArmView {
  constructor(container) {
    this.software = softwareWebGL();
    this.renderer = new THREE.WebGLRenderer({ antialias: !this.software, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(1);
    this.canvas = this.renderer.domElement;
    this.canvas.className = "arm-canvas";
    container.appendChild(this.canvas);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xf4f6f8);
    this.camera = new THREE.PerspectiveCamera(45, 1, 10, 20000);
    this.camera.up.set(0, 0, 1);
    this.camera.position.set(1800, -1400, 1200);
    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.target.set(0, 0, 500);
    this.controls.update();
    this.scene.add(new THREE.AmbientLight(0xffffff, 0.7));
    const light = new THREE.DirectionalLight(0xffffff, 0.8);
    light.position.set(1000, -1000, 2000);
    this.scene.add(light);
    const grid = new THREE.GridHelper(2000, 20, 0x999999, 0xcccccc);
    grid.rotation.x = Math.PI / 2;
    this.scene.add(grid);
    this.scene.add(new THREE.AxesHelper(200));

    const linkMaterial = new THREE.MeshLambertMaterial({ color: 0x4a78b5 });
    const jointMaterial = new THREE.MeshLambertMaterial({ color: 0x303840 });
    this.links = [];
    this.joints = [];
    for (let i = 0; i < 4; i++) {
      const link = new THREE.Mesh(new THREE.CylinderGeometry(i < 3 ? 45 : 30, i < 3 ? 45 : 30, 1, 20), linkMaterial);
      this.links.push(link);
      this.scene.add(link);
    }
    for (let i = 0; i < 5; i++) {
      const joint = new THREE.Mesh(new THREE.SphereGeometry(i === 0 ? 80 : 55, 20, 14), jointMaterial);
      this.joints.push(joint);
      this.scene.add(joint);
    }
    this.tool = new THREE.AxesHelper(180);
    this.tool.matrixAutoUpdate = false;
    this.tool.visible = false;
    this.scene.add(this.tool);
    this.references = new THREE.Group();
    this.scene.add(this.references);
    this.setAngles([0, 0, 0, 0, 0, 0, 0]);
    this.frames = 0;
    this.resize();
    window.addEventListener("resize", () => this.resize());
    // Draws only when something changed and the view can be seen, at most
    // 10 times a second (frames.js).
    this.dirty = false;
    this.requestDraw = throttledDraw(() => this.draw(), 100);
    this.view = watchShown(this.canvas, () => this.changed());
    this.controls.addEventListener("change", () => this.changed());
    this.changed();
  }

  changed() {
    this.dirty = true;
    if (this.view?.shown ?? true) this.requestDraw?.();
  }

  draw() {
    if (!this.dirty || !this.view.shown) return;
    this.dirty = false;
    this.renderer.render(this.scene, this.camera);
    this.frames++;
  }

  resize() {
    const width = this.canvas.parentElement.clientWidth || 480;
    const height = Math.round(width * 0.75);
    this.renderer.setSize(width, height);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.changed();
  }

  setAngles(th) {
    const key = th.join();
    if (key === this.anglesKey) return; // an arm at rest is not drawn again
    this.anglesKey = key;
    this.changed();
    const points = armPoints(th).map((p) => new THREE.Vector3(...p));
    points.forEach((p, i) => this.joints[i].position.copy(p));
    const up = new THREE.Vector3(0, 1, 0);
    for (let i = 0; i < 4; i++) {
      const a = points[i], b = points[i + 1];
      const d = new THREE.Vector3().subVectors(b, a);
      const link = this.links[i];
      link.position.copy(a).addScaledVector(d, 0.5);
      link.scale.set(1, Math.max(d.length(), 1e-3), 1);
      link.quaternion.setFromUnitVectors(up, d.lengthSq() > 0 ? d.clone().normalize() : up);
    }
  }

  setTool(values) {
    this.changed();
    this.tool.matrix.copy(frameMatrix(values));
    this.tool.visible = true;
  }

  setReferences(frames) {
    const key = JSON.stringify(frames);
    if (key === this.referencesKey) return;
    this.referencesKey = key;
    this.changed();
    this.references.clear();
    for (const values of frames) {
      const axes = new THREE.AxesHelper(120);
      axes.matrixAutoUpdate = false;
      axes.matrix.copy(frameMatrix(values));
      const marker = new THREE.Mesh(new THREE.SphereGeometry(18, 12, 8),
                                    new THREE.MeshLambertMaterial({ color: 0xe08a00 }));
      marker.position.set(values[9], values[10], values[11]);
      this.references.add(axes, marker);
    }
  }
}
