/**
 * The geometry of the overview's trend chart, with no drawing in it: the
 * chart's box and plot margins, the vertical scale and its ticks, where
 * each point sits, the monotone cubic curve through the points as an SVG
 * path (and the closed area under it), the point nearest to a pointer, the
 * keyboard's stepping between points, and on which side of a selected
 * point its tooltip goes. The chart runs left to right in both languages,
 * so "start" is the left edge and "end" the right.
 *
 * Invariants:
 * - Every coordinate lies inside the box; the scale runs from 0 to its last
 *   tick, which is at least the largest value.
 * - The curve passes through every point, and between two points it never
 *   leaves the band their values span (it is monotone where the data is).
 */

export const CHART_HEIGHT = 240;
export const MIN_CHART_WIDTH = 280;
/** The width used until the container has been measured. */
export const UNMEASURED_CHART_WIDTH = 640;
export const MARGIN = { top: 16, end: 16, bottom: 30, start: 48 } as const;
/** A selected point closer than this to the end edge has its tooltip on
 * its start side. */
export const TOOLTIP_FLIP_WIDTH = 190;

const STEP_FACTORS = [1, 2, 2.5, 5, 10] as const;

/** The chart's width for a measured container width (null before it was
 * measured). */
export function chartWidth(measured: number | null): number {
  if (measured === null || !Number.isFinite(measured)) return UNMEASURED_CHART_WIDTH;
  return Math.max(MIN_CHART_WIDTH, Math.floor(measured));
}

/** Drops the noise of binary fractions (0.1 * 3 is 0.30000000000000004). */
function tidy(value: number): number {
  return Number(value.toPrecision(12));
}

/** The tick step: the first of 1, 2, 2.5, 5 and 10 times 10^⌊log10(max/4)⌋
 * that is at least max/4; null when max is 0 (the scale is then 0 alone). */
export function tickStep(max: number): number | null {
  if (!(max > 0)) return null;
  const quarter = max / 4;
  const power = Math.pow(10, Math.floor(Math.log10(quarter)));
  for (const factor of STEP_FACTORS) {
    const step = tidy(factor * power);
    if (step >= quarter * (1 - 1e-12)) return step;
  }
  return tidy(10 * power);
}

/** The ticks 0, step, … up to ⌈max/step⌉ steps; only 0 when max is 0. */
export function ticks(max: number): number[] {
  const step = tickStep(max);
  if (step === null) return [0];
  const steps = Math.ceil(max / step - 1e-9);
  return Array.from({ length: steps + 1 }, (_, k) => tidy(k * step));
}

export interface PlotBox {
  width: number;
  height: number;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function plotBox(width: number): PlotBox {
  return { width, height: CHART_HEIGHT, left: MARGIN.start, right: width - MARGIN.end, top: MARGIN.top, bottom: CHART_HEIGHT - MARGIN.bottom };
}

export interface ChartPoint {
  x: number;
  y: number;
  value: number;
}

export interface TickMark {
  value: number;
  y: number;
}

export interface ChartLayout {
  box: PlotBox;
  ticks: TickMark[];
  points: ChartPoint[];
  /** The curve through the points ("" without points). */
  line: string;
  /** The curve closed down to the base line, for the fill under it. */
  area: string;
}

/** Where each value's point sits: evenly spaced across the plot (a single
 * point in its middle), at its height on the scale 0 to the last tick. */
export function placePoints(values: readonly number[], box: PlotBox, top: number): ChartPoint[] {
  const span = box.right - box.left;
  const height = box.bottom - box.top;
  const n = values.length;
  return values.map((value, index) => ({
    x: n === 1 ? box.left + span / 2 : box.left + (span * index) / (n - 1),
    y: top > 0 ? box.bottom - (height * value) / top : box.bottom,
    value,
  }));
}

/** Slopes of the monotone cubic through the points: at an inner point the
 * mean of the two neighbouring secants, held to twice the smaller of them
 * so the curve cannot overshoot, and zero where the secants disagree in
 * sign or one is flat (a local extreme); the first and last point take the
 * first and last secant. */
export function monotoneSlopes(points: readonly Pick<ChartPoint, "x" | "y">[]): number[] {
  const n = points.length;
  if (n < 2) return points.map(() => 0);
  const secants: number[] = [];
  for (let k = 0; k < n - 1; k += 1) {
    const a = points[k]!;
    const b = points[k + 1]!;
    secants.push((b.y - a.y) / (b.x - a.x));
  }
  const slopes = [secants[0]!];
  for (let k = 1; k < n - 1; k += 1) {
    const before = secants[k - 1]!;
    const after = secants[k]!;
    if (before === 0 || after === 0 || Math.sign(before) !== Math.sign(after)) {
      slopes.push(0);
      continue;
    }
    const mean = (before + after) / 2;
    const limit = 2 * Math.min(Math.abs(before), Math.abs(after));
    slopes.push(Math.sign(mean) * Math.min(Math.abs(mean), limit));
  }
  slopes.push(secants[n - 2]!);
  return slopes;
}

const num = (value: number) => String(tidy(value));

/** The SVG path of the curve: a move to the first point, then one cubic
 * Bézier per pair of neighbours with control points a third of the way
 * along each end's tangent. */
export function curvePath(points: readonly Pick<ChartPoint, "x" | "y">[]): string {
  if (points.length === 0) return "";
  const first = points[0]!;
  let path = `M${num(first.x)},${num(first.y)}`;
  const slopes = monotoneSlopes(points);
  for (let k = 0; k < points.length - 1; k += 1) {
    const a = points[k]!;
    const b = points[k + 1]!;
    const third = (b.x - a.x) / 3;
    path += `C${num(a.x + third)},${num(a.y + slopes[k]! * third)},${num(b.x - third)},${num(b.y - slopes[k + 1]! * third)},${num(b.x)},${num(b.y)}`;
  }
  return path;
}

export function layoutChart(values: readonly number[], width: number): ChartLayout {
  const box = plotBox(width);
  const max = values.reduce((largest, value) => Math.max(largest, value), 0);
  const scale = ticks(max);
  const top = scale[scale.length - 1] ?? 0;
  const height = box.bottom - box.top;
  const tickMarks = scale.map((value) => ({ value, y: top > 0 ? box.bottom - (height * value) / top : box.bottom }));
  const points = placePoints(values, box, top);
  const line = curvePath(points);
  const area =
    points.length === 0 ? "" : `${line}L${num(points[points.length - 1]!.x)},${num(box.bottom)}L${num(points[0]!.x)},${num(box.bottom)}Z`;
  return { box, ticks: tickMarks, points, line, area };
}

/** The index of the point whose x is nearest to `x` (the earlier one on a
 * tie); null without points. */
export function nearestPoint(points: readonly Pick<ChartPoint, "x">[], x: number): number | null {
  let best: number | null = null;
  let distance = Infinity;
  points.forEach((point, index) => {
    const d = Math.abs(point.x - x);
    if (d < distance) {
      best = index;
      distance = d;
    }
  });
  return best;
}

/** The selection after a key: Right and Left step to the next and previous
 * point (from no selection, Right takes the first point and Left the last),
 * Home and End jump to the first and last; any other key changes nothing
 * (undefined, so the caller leaves the key to the page). */
export function stepSelection(selected: number | null, key: string, count: number): number | null | undefined {
  if (count === 0) return undefined;
  switch (key) {
    case "ArrowRight":
      return selected === null ? 0 : Math.min(count - 1, selected + 1);
    case "ArrowLeft":
      return selected === null ? count - 1 : Math.max(0, selected - 1);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

/** The tooltip of a point goes on its end side, unless the point lies
 * within the flip width of the chart's end edge. */
export function tooltipSide(x: number, width: number): "end" | "start" {
  return width - x < TOOLTIP_FLIP_WIDTH ? "start" : "end";
}
