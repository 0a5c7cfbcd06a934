// Where each mark of an answer's chart goes. Pure numbers, so the drawing's
// geometry is tested apart from the component.

export interface ChartPoint {
  x: string;
  y: number;
}

export const CHART_PALETTE = ['#3B82F6', '#10B981', '#F59E0B', '#EF4444', '#8B5CF6', '#EC4899', '#06B6D4', '#84CC16'];

/** The line chart's drawing: 20 units below the plot leave room for the labels at y = 170. */
export const LINE_VIEW = { width: 400, height: 180 } as const;
export const PIE_VIEW = { size: 160, cx: 80, cy: 80, radius: 60 } as const;
export const BAR_MAX_PX = 120;

/** Points as numbers; anything that is not a point becomes an empty label with 0. */
export function normalisePoints(data: unknown): ChartPoint[] {
  if (!Array.isArray(data)) return [];
  return data.map((entry) => {
    const record = entry && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
    const y = Number(record.y);
    return { x: record.x === undefined || record.x === null ? '' : String(record.x), y: Number.isFinite(y) ? y : 0 };
  });
}

export function maxY(points: readonly ChartPoint[]): number {
  return Math.max(1, ...points.map((point) => point.y));
}

export function linePoints(points: readonly ChartPoint[]): { x: number; y: number; label: string }[] {
  const top = maxY(points);
  const span = points.length - 1 || 1;
  return points.map((point, index) => ({
    x: (index / span) * 380 + 10,
    y: 150 - (point.y / top) * 140,
    label: point.x,
  }));
}

export function barHeights(points: readonly ChartPoint[]): number[] {
  const top = maxY(points);
  return points.map((point) => Math.max(0, (point.y / top) * BAR_MAX_PX));
}

export interface PieSlice {
  /** An SVG path; empty for a slice that is the whole disc (drawn as a circle). */
  path: string;
  full: boolean;
  color: string;
  percent: string;
  labelX: number;
  labelY: number;
}

function polar(angle: number, distance: number): [number, number] {
  const radians = (angle * Math.PI) / 180;
  return [PIE_VIEW.cx + distance * Math.cos(radians), PIE_VIEW.cy + distance * Math.sin(radians)];
}

/** Slices clockwise from the top; none when the values sum to 0 or less. */
export function pieSlices(points: readonly ChartPoint[]): PieSlice[] {
  const total = points.reduce((sum, point) => sum + point.y, 0);
  if (!(total > 0)) return [];
  const { radius, cx, cy } = PIE_VIEW;
  let start = -90;
  return points.map((point, index) => {
    const share = point.y / total;
    const sweep = share * 360;
    const end = start + sweep;
    const [x1, y1] = polar(start, radius);
    const [x2, y2] = polar(end, radius);
    const [labelX, labelY] = polar(start + sweep / 2, radius * 0.7);
    // An arc whose ends meet draws nothing: a slice of the whole is a circle.
    const full = share >= 0.999999;
    const path = full
      ? ''
      : `M ${cx} ${cy} L ${x1} ${y1} A ${radius} ${radius} 0 ${share > 0.5 ? 1 : 0} 1 ${x2} ${y2} Z`;
    start = end;
    return {
      path,
      full,
      color: CHART_PALETTE[index % CHART_PALETTE.length],
      percent: `${Math.round(share * 100)}%`,
      labelX: full ? cx : labelX,
      labelY: full ? cy : labelY,
    };
  });
}
