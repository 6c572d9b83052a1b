// The translucent globe beneath the progress rows, turning about both axes while the page lives.
import type * as D3 from 'd3';
import type * as TopoJSONClient from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';

declare global {
  interface Window {
    d3?: typeof D3;
    topojson?: typeof TopoJSONClient;
  }
}

const SIZE = 400;
const STEP_DEGREES = 0.05;

// Resolves once the outlines are drawn and turning, or once drawing them has failed.
export async function startGlobe(win: Window): Promise<void> {
  const d3 = win.d3;
  const topojson = win.topojson;
  if (!d3 || !topojson) {
    console.error('d3 and topojson-client were not loaded; skipping the globe.');
    return;
  }

  const svg = d3.select(win.document.getElementById('globe')).attr('width', SIZE).attr('height', SIZE);
  // Clip angle 180: the far hemisphere shows through the translucent land.
  const projection = d3
    .geoOrthographic()
    .translate([SIZE / 2, SIZE / 2])
    .scale(SIZE * 0.45)
    .clipAngle(180)
    .rotate([0, 0, 0]);
  const path = d3.geoPath(projection);

  svg
    .append('circle')
    .attr('cx', SIZE / 2)
    .attr('cy', SIZE / 2)
    .attr('r', projection.scale())
    .attr('fill', 'rgba(255,255,255,0.02)')
    .attr('stroke', 'rgba(200,200,200,0.2)');

  try {
    const response = await win.fetch('globe-topo.json');
    const topology = (await response.json()) as Topology<{ countries: GeometryCollection }>;
    const countries = topojson.feature(topology, topology.objects.countries).features;
    const paths = svg
      .append('g')
      .selectAll('path')
      .data(countries)
      .enter()
      .append('path')
      .attr('d', path)
      .attr('fill', 'rgba(200,200,200,0.3)')
      .attr('stroke', 'rgba(100,100,100,0.6)');

    let longitude = 0;
    let latitude = 0;
    const turn = () => {
      longitude += STEP_DEGREES;
      latitude += STEP_DEGREES;
      projection.rotate([longitude, latitude, 0]);
      paths.attr('d', path);
      win.requestAnimationFrame(turn);
    };
    win.requestAnimationFrame(turn);
  } catch (error) {
    console.error('Failed to load TopoJSON:', error);
  }
}
