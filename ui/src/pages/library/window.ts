// Which rows of the card grid are near the viewport. Only those are drawn,
// so filtering several hundred voices touches a few dozen cards at most.

export interface GridWindow {
  /** Index into the filtered list of the first card drawn. */
  start: number;
  /** One past the last card drawn. */
  end: number;
  /** Space above the first drawn row, in pixels. */
  offset: number;
  /** Height of the whole grid as if every row were drawn. */
  height: number;
}

export interface GridGeometry {
  count: number;
  columns: number;
  /** Card height plus the gap between rows. */
  rowPitch: number;
  gap: number;
  /** Scroll position of the viewport, relative to the grid's top edge. */
  viewTop: number;
  viewHeight: number;
  /** Rows drawn beyond each edge of the viewport. */
  overscan: number;
}

export function gridWindow(g: GridGeometry): GridWindow {
  const columns = Math.max(1, g.columns);
  const rows = Math.ceil(g.count / columns);
  const pitch = Math.max(1, g.rowPitch);
  const height = rows === 0 ? 0 : rows * pitch - g.gap;
  const firstRow = Math.max(0, Math.floor(g.viewTop / pitch) - g.overscan);
  const lastRow = Math.min(rows, Math.ceil((g.viewTop + g.viewHeight) / pitch) + g.overscan);
  // A view scrolled past the end of a list that just shrank draws its last row
  // until the scroller catches up.
  const startRow = firstRow < lastRow ? firstRow : Math.max(0, lastRow - 1);
  return {
    start: Math.min(g.count, startRow * columns),
    end: Math.min(g.count, lastRow * columns),
    offset: startRow * pitch,
    height,
  };
}

/** Columns at this window width: one, two from 640, three from 1024, four from 1280 pixels. */
export function gridColumns(width: number): number {
  if (width >= 1280) return 4;
  if (width >= 1024) return 3;
  if (width >= 640) return 2;
  return 1;
}
