// The window's torn outline, computed here the way the window computes it, so that the
// fake bridge can inject the same clip the real window injects before the page's scripts.
const f = Math.fround;

function hashValue(x) {
  x >>>= 0;
  x = (x ^ (x >>> 16)) >>> 0;
  x = Math.imul(x, 0x7feb352d) >>> 0;
  x = (x ^ (x >>> 15)) >>> 0;
  x = Math.imul(x, 0x846ca68b) >>> 0;
  x = (x ^ (x >>> 16)) >>> 0;
  const low = x & 0xffff;
  return f(f(f(low / 65535) * 2) - 1);
}

function edgeNoise(s, seed, octaves) {
  let amplitude = f(1), frequency = f(1), sum = f(0), total = f(0);
  for (let octave = 0; octave < octaves; octave++) {
    const p = f(frequency * s);
    const c = Math.floor(p) | 0;
    const key = (seed + Math.imul(octave, 1013)) >>> 0;
    const h0 = hashValue((key ^ c) >>> 0);
    const h1 = hashValue((key ^ ((c + 1) | 0)) >>> 0);
    const u = f(p - c);
    const value = f(h0 + f(f(f(3 - f(2 * u)) * f(u * u)) * f(h1 - h0)));
    sum = f(sum + f(amplitude * value));
    total = f(total + amplitude);
    amplitude = f(amplitude / 2);
    frequency = f(frequency * 2);
  }
  return total === 0 ? 0 : f(sum / total);
}

const roundHalfAway = (value) => Math.sign(value) * Math.round(Math.abs(value));

function traceEdge(points, x0, y0, x1, y1, normal, offset, width, height, seed, includeEnd) {
  const dx = f(x1 - x0), dy = f(y1 - y0);
  const length = f(Math.sqrt(f(f(dx * dx) + f(dy * dy))));
  if (length < 1) return;
  const k = Math.trunc(f(length / 6));
  const n = k < 2 ? 1 : k;
  const last = includeEnd ? n : n - 1;
  for (let i = 0; i <= last; i++) {
    const t = f(i / n);
    const baseX = f(x0 + f(dx * t)), baseY = f(y0 + f(dy * t));
    const s = f(f(f(t * length) + offset) * f(0.028));
    const v = edgeNoise(s, seed, 4);
    const d = f(f(f(v * f(0.85)) - f(0.15)) * 16);
    let x = roundHalfAway(f(baseX + f(d * normal[0])));
    let y = roundHalfAway(f(baseY + f(d * normal[1])));
    x = Math.min(Math.max(x, 0), width);
    y = Math.min(Math.max(y, 0), height);
    const previous = points[points.length - 1];
    if (!previous || previous[0] !== x || previous[1] !== y) points.push([x, y]);
  }
}

export function tornOutline(width = 1192, height = 692, seed = 7) {
  if (width < 32 || height < 32) return [];
  const m = 18, right = width - m, bottom = height - m;
  if (right - m < 16 || bottom - m < 16) return [];
  const points = [];
  traceEdge(points, m, m, right, m, [0, -1], 0, width, height, seed, false);
  traceEdge(points, right, m, right, bottom, [1, 0], right - m, width, height, seed, false);
  traceEdge(points, right, bottom, m, bottom, [0, 1], (bottom - m) + (right - m), width, height, seed, false);
  traceEdge(points, m, bottom, m, m, [-1, 0], (right - m) + (bottom - m) + (right - m), width, height, seed, true);
  const first = points[0], lastPoint = points[points.length - 1];
  if (points.length >= 2 && first[0] === lastPoint[0] && first[1] === lastPoint[1]) points.pop();
  return points;
}

export function cssPolygon(points) {
  return 'polygon(' + points.map(([x, y]) => x + 'px ' + y + 'px').join(', ') + ')';
}
