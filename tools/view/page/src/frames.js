// Drawing that shares the machine with the loop it shows: a part draws on the
// browser's animation frames, only after it asked (its data changed), at most
// once per interval, and not while it cannot be seen. The browser runs no
// animation frames for a hidden tab, so a hidden page draws nothing.

// A function that asks for one call of `draw` on a coming animation frame, at
// least `minIntervalMs` after the last; asking again before then changes
// nothing.
export function throttledDraw(draw, minIntervalMs) {
  let pending = false;
  let last = -Infinity;
  const frame = (now) => {
    pending = false;
    last = now;
    draw();
  };
  return function request() {
    if (pending) return;
    pending = true;
    const wait = last + minIntervalMs - performance.now();
    if (wait > 0) setTimeout(() => requestAnimationFrame(frame), wait);
    else requestAnimationFrame(frame);
  };
}

// Whether `element` is on screen (not hidden, not scrolled away), kept by an
// observer; `onShown` runs each time it comes into view.
export function watchShown(element, onShown) {
  const state = { shown: true };
  new IntersectionObserver((entries) => {
    const shown = entries[entries.length - 1].isIntersecting;
    if (shown && !state.shown) onShown();
    state.shown = shown;
  }).observe(element);
  return state;
}
