/**
 * The trend chart of the overview, drawn as inline SVG from the geometry of
 * trendGeometry.ts: the scale's dashed grid lines with their labels at the
 * start, a dashed line and the date under every point, the filled area and
 * the curve, and the selected point drawn larger with its dashed guide and
 * its tooltip. The pointer selects the nearest point; Left, Right, Home
 * and End move the selection; leaving or losing focus clears it. Left to
 * right in both languages; an accessible summary and a hidden table of
 * dates and totals stand for the picture.
 */
import { useEffect, useId, useMemo, useRef, useState } from "react";
import type { KeyboardEvent, PointerEvent } from "react";
import { formatCount } from "../components/format";
import { FileName } from "../components/Values";
import { useLanguage } from "../shell/LanguageProvider";
import type { TrendPoint } from "./overviewRules";
import { CHART_HEIGHT, chartWidth, layoutChart, nearestPoint, stepSelection, tooltipSide } from "./trendGeometry";
import { useOverviewTexts } from "./texts";

/** The container's width, followed as it changes (null until measured). */
function useMeasuredWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setWidth(element.getBoundingClientRect().width);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

const count = (value: number) => formatCount(value) ?? String(value);
// Tick steps may be fractions of a transaction (2.5).
const tickFormat = new Intl.NumberFormat("en-US", { maximumFractionDigits: 3 });

export function TrendChart({ points }: { points: readonly TrendPoint[] }) {
  const t = useOverviewTexts();
  const { dir } = useLanguage();
  const gradient = useId();
  const { ref, width: measured } = useMeasuredWidth();
  const width = chartWidth(measured);
  const layout = useMemo(() => layoutChart(points.map((point) => point.total), width), [points, width]);
  const [selected, setSelected] = useState<number | null>(null);
  const chosen = selected !== null && selected < points.length ? selected : null;
  const { box } = layout;

  const onPointerMove = (event: PointerEvent<SVGSVGElement>) => {
    const bounds = event.currentTarget.getBoundingClientRect();
    const x = ((event.clientX - bounds.left) * width) / (bounds.width || width);
    setSelected(nearestPoint(layout.points, x));
  };
  const onKeyDown = (event: KeyboardEvent<SVGSVGElement>) => {
    const next = stepSelection(chosen, event.key, points.length);
    if (next === undefined) return;
    event.preventDefault();
    setSelected(next);
  };

  const point = chosen === null ? null : layout.points[chosen];
  const data = chosen === null ? null : points[chosen];
  const side = point ? tooltipSide(point.x, width) : "end";

  return (
    <div ref={ref} dir="ltr" className="relative w-full" data-trend-chart="">
      <svg
        role="img"
        aria-label={t.trendSummary}
        tabIndex={0}
        width={width}
        height={CHART_HEIGHT}
        viewBox={`0 0 ${width} ${CHART_HEIGHT}`}
        className="block max-w-full overflow-visible rounded focus-visible:outline focus-visible:outline-2 focus-visible:outline-accent"
        onPointerMove={onPointerMove}
        onPointerLeave={() => setSelected(null)}
        onBlur={() => setSelected(null)}
        onKeyDown={onKeyDown}
      >
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1" className="text-accent">
            <stop offset="0%" stopColor="currentColor" stopOpacity="0.28" />
            <stop offset="100%" stopColor="currentColor" stopOpacity="0" />
          </linearGradient>
        </defs>
        <g className="text-ink-muted" fontSize="11" fill="currentColor">
          {layout.ticks.map((tick) => (
            <g key={tick.value} data-tick={tick.value}>
              <line x1={box.left} x2={box.right} y1={tick.y} y2={tick.y} stroke="currentColor" strokeOpacity="0.35" strokeDasharray="3 4" />
              <text x={box.left - 8} y={tick.y} textAnchor="end" dominantBaseline="middle">
                {tickFormat.format(tick.value)}
              </text>
            </g>
          ))}
          {layout.points.map((p, index) => (
            <g key={points[index]?.importId ?? index}>
              <line x1={p.x} x2={p.x} y1={box.top} y2={box.bottom} stroke="currentColor" strokeOpacity="0.2" strokeDasharray="2 4" />
              <text x={p.x} y={box.bottom + 18} textAnchor="middle">
                {points[index]?.label}
              </text>
            </g>
          ))}
        </g>
        <g className="text-accent">
          <path d={layout.area} fill={`url(#${gradient})`} stroke="none" data-trend-area="" />
          <path d={layout.line} fill="none" stroke="currentColor" strokeWidth="2.25" strokeLinejoin="round" strokeLinecap="round" data-trend-line="" />
          {layout.points.map((p, index) => (
            <circle key={index} cx={p.x} cy={p.y} r={index === chosen ? 5.5 : 3} fill="currentColor" stroke="rgb(var(--c-surface-raised))" strokeWidth={index === chosen ? 2 : 1} />
          ))}
          {point && <line x1={point.x} x2={point.x} y1={box.top} y2={box.bottom} stroke="currentColor" strokeDasharray="4 3" strokeWidth="1.25" data-trend-guide="" />}
        </g>
      </svg>
      {point && data && (
        <div
          role="status"
          dir={dir}
          data-trend-tooltip={side}
          className="pointer-events-none absolute z-10 w-44 rounded-md border border-line bg-surface-raised px-3 py-2 text-xs shadow-lg"
          style={{ top: Math.max(0, Math.min(point.y - 36, CHART_HEIGHT - 96)), ...(side === "end" ? { left: point.x + 12 } : { left: point.x - 12 - 176 }) }}
        >
          <p className="font-semibold">
            <bdi dir="ltr" className="value-ltr">{data.date}</bdi>
          </p>
          <p className="mt-1 flex justify-between gap-2">
            <span className="text-ink-muted">{t.total}</span>
            <bdi dir="ltr" className="value-ltr font-semibold">{count(data.total)}</bdi>
          </p>
          <p className="flex justify-end">
            <bdi dir="ltr" className="value-ltr text-accent">+{count(data.added)}</bdi>
          </p>
          <p className="mt-1 truncate text-ink-muted">
            <FileName value={data.fileName} />
          </p>
        </div>
      )}
      <table className="sr-only">
        <caption>{t.trendSummary}</caption>
        <thead>
          <tr>
            <th scope="col">{t.trendDate}</th>
            <th scope="col">{t.total}</th>
          </tr>
        </thead>
        <tbody>
          {points.map((p) => (
            <tr key={p.importId}>
              <td>{p.date}</td>
              <td>{count(p.total)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
