import { describe, expect, it } from "vitest";
import {
  CHART_HEIGHT,
  chartWidth,
  curvePath,
  layoutChart,
  monotoneSlopes,
  nearestPoint,
  plotBox,
  stepSelection,
  tickStep,
  ticks,
  tooltipSide,
} from "./trendGeometry";

/** The numbers of an SVG path, in order. */
const numbers = (path: string) => (path.match(/-?\d+(?:\.\d+)?/g) ?? []).map(Number);

/** A point of the cubic Bézier (p0, c1, c2, p1) at t. */
function bezier(p: number[], t: number): [number, number] {
  const [x0, y0, x1, y1, x2, y2, x3, y3] = p as [number, number, number, number, number, number, number, number];
  const u = 1 - t;
  const f = (a: number, b: number, c: number, d: number) => u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
  return [f(x0, x1, x2, x3), f(y0, y1, y2, y3)];
}

describe("the chart's box", () => {
  it("is 240 high, follows the container from 280 wide, and is 640 wide before measuring", () => {
    expect(CHART_HEIGHT).toBe(240);
    expect(chartWidth(null)).toBe(640);
    expect(chartWidth(100)).toBe(280);
    expect(chartWidth(900.7)).toBe(900);
  });

  it("keeps the plot margins top 16, end 16, bottom 30 and start 48", () => {
    expect(plotBox(640)).toEqual({ width: 640, height: 240, left: 48, right: 624, top: 16, bottom: 210 });
  });
});

describe("the vertical scale", () => {
  it.each([
    [0, null, [0]],
    [1, 0.25, [0, 0.25, 0.5, 0.75, 1]],
    [3, 1, [0, 1, 2, 3]],
    [4, 1, [0, 1, 2, 3, 4]],
    [7, 2, [0, 2, 4, 6, 8]],
    [10, 2.5, [0, 2.5, 5, 7.5, 10]],
    [12, 5, [0, 5, 10, 15]],
    [40, 10, [0, 10, 20, 30, 40]],
    [41, 20, [0, 20, 40, 60]],
    [1234, 500, [0, 500, 1000, 1500]],
    [0.3, 0.1, [0, 0.1, 0.2, 0.3]],
  ])("max %s: step %s, ticks %j", (max, step, expected) => {
    expect(tickStep(max)).toBe(step);
    expect(ticks(max)).toEqual(expected);
  });
});

describe("a known series of three imports", () => {
  // New transactions 3, 2 and 5: running totals 3, 5 and 10 on a 640-pixel chart.
  const layout = layoutChart([3, 5, 10], 640);

  it("spreads the points across the plot on the scale 0 to 10", () => {
    expect(layout.ticks.map((tick) => tick.value)).toEqual([0, 2.5, 5, 7.5, 10]);
    expect(layout.ticks[0]!.y).toBe(210);
    expect(layout.ticks[4]!.y).toBe(16);
    expect(layout.points.map((p) => p.x)).toEqual([48, 336, 624]);
    expect(layout.points[0]!.y).toBeCloseTo(151.8, 9);
    expect(layout.points[1]!.y).toBeCloseTo(113, 9);
    expect(layout.points[2]!.y).toBeCloseTo(16, 9);
  });

  it("draws the monotone cubic with the secants' slopes at the ends", () => {
    const path = numbers(layout.line);
    expect(layout.line.startsWith("M48,151.8C")).toBe(true);
    const expected = [48, 151.8, 144, 151.8 - 38.8 / 3, 240, 113 + 135.8 / 6, 336, 113, 432, 113 - 135.8 / 6, 528, 16 + 97 / 3, 624, 16];
    expect(path).toHaveLength(expected.length);
    path.forEach((value, index) => expect(value).toBeCloseTo(expected[index]!, 6));
  });

  it("closes the area down to the base line", () => {
    expect(layout.area.startsWith(layout.line)).toBe(true);
    expect(layout.area.endsWith("L624,210L48,210Z")).toBe(true);
  });
});

describe("the curve", () => {
  it("is flat at a point between a rise and a plateau, and never overshoots", () => {
    // Running totals 2, 8, 8, 9: no new transactions in the third import.
    const layout = layoutChart([2, 8, 8, 9], 640);
    const slopes = monotoneSlopes(layout.points);
    expect(slopes[1]).toBe(0);
    expect(slopes[2]).toBe(0);
    const values = numbers(layout.line);
    for (let segment = 0; segment < 3; segment += 1) {
      const p = values.slice(segment * 6, segment * 6 + 8);
      const [low, high] = [Math.min(p[1]!, p[7]!), Math.max(p[1]!, p[7]!)];
      for (let t = 0; t <= 1; t += 0.05) {
        const [, y] = bezier(p, t);
        expect(y).toBeGreaterThanOrEqual(low - 1e-9);
        expect(y).toBeLessThanOrEqual(high + 1e-9);
      }
    }
  });

  it("holds an inner slope to twice the smaller secant", () => {
    // A steep rise after a gentle one.
    const slopes = monotoneSlopes([
      { x: 0, y: 100 },
      { x: 10, y: 99 },
      { x: 20, y: 0 },
    ]);
    expect(slopes[0]).toBeCloseTo(-0.1, 12);
    expect(slopes[1]).toBeCloseTo(-0.2, 12);
    expect(slopes[2]).toBeCloseTo(-9.9, 12);
  });

  it("puts a single point in the middle, on the base line for a zero total", () => {
    const one = layoutChart([0], 640);
    expect(one.ticks.map((tick) => tick.value)).toEqual([0]);
    expect(one.points).toEqual([{ x: 336, y: 210, value: 0 }]);
    expect(one.line).toBe("M336,210");
    expect(curvePath([])).toBe("");
  });
});

describe("selection", () => {
  const points = [{ x: 48 }, { x: 336 }, { x: 624 }];

  it("takes the point nearest to the pointer", () => {
    expect(nearestPoint(points, -5)).toBe(0);
    expect(nearestPoint(points, 191)).toBe(0);
    expect(nearestPoint(points, 193)).toBe(1);
    expect(nearestPoint(points, 1000)).toBe(2);
    expect(nearestPoint([], 10)).toBeNull();
  });

  it.each([
    [null, "ArrowRight", 0],
    [null, "ArrowLeft", 2],
    [0, "ArrowRight", 1],
    [2, "ArrowRight", 2],
    [1, "ArrowLeft", 0],
    [0, "ArrowLeft", 0],
    [1, "Home", 0],
    [null, "End", 2],
    [1, "Enter", undefined],
  ])("from %s, %s selects %s", (selected, key, expected) => {
    expect(stepSelection(selected, key, 3)).toBe(expected);
  });

  it("leaves every key alone without points", () => {
    expect(stepSelection(null, "ArrowRight", 0)).toBeUndefined();
  });

  it("flips the tooltip to the start side within 190 pixels of the end", () => {
    expect(tooltipSide(450, 640)).toBe("end");
    expect(tooltipSide(451, 640)).toBe("start");
    expect(tooltipSide(48, 640)).toBe("end");
  });
});
