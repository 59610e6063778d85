// The history page's plots: one uPlot chart per picked tag with numbers,
// from the points the server put in the figure's data-points attribute.
// Times are wall-clock seconds read as UTC, so the axis shows what the
// tables show. Drag to zoom, double-click to zoom out, hover for values.
(function () {
  'use strict';
  const figures = document.querySelectorAll('figure.history-plot');
  if (figures.length === 0) return;
  if (typeof window.uPlot !== 'function') {
    const note = document.querySelector('p.no-plot');
    if (note) note.hidden = false;
    return;
  }
  const utc = (seconds) => uPlot.tzDate(new Date(seconds * 1000), 'Etc/UTC');
  for (const figure of figures) {
    let points;
    try {
      points = JSON.parse(figure.dataset.points);
    } catch (e) {
      continue;
    }
    const width = Math.max(320, Math.min(960, figure.clientWidth || 800));
    const chart = new uPlot({
      width: width,
      height: 260,
      tzDate: utc,
      cursor: { drag: { x: true, y: false } },
      series: [
        {},
        { label: figure.dataset.tag, stroke: '#1f6feb', width: 2, points: { show: true, size: 6 } },
      ],
    }, points, figure);
    figure.dataset.drawn = String(points[0].length);
    window.addEventListener('resize', () => {
      chart.setSize({ width: Math.max(320, Math.min(960, figure.clientWidth || 800)), height: 260 });
    });
  }
})();
