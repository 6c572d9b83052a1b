// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import * as d3 from 'd3';
import * as topojson from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { startGlobe } from './globe';
import { loadSplashPage } from '../test/splashPage';

const WORLD = readFileSync(resolve(__dirname, '../../node_modules/world-atlas/countries-110m.json'), 'utf8');

let frames: FrameRequestCallback[];
let error: ReturnType<typeof vi.spyOn>;

function runFrame(): void {
  const pending = frames;
  frames = [];
  for (const frame of pending) frame(0);
}

function countryPaths(): string[] {
  return [...document.querySelectorAll('#globe g path')].map((p) => p.getAttribute('d') ?? '');
}

beforeEach(() => {
  loadSplashPage(document);
  window.d3 = d3;
  window.topojson = topojson;
  frames = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((frame) => {
    frames.push(frame);
    return frames.length;
  });
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete (window as { d3?: unknown }).d3;
  delete window.topojson;
  vi.restoreAllMocks();
});

test('draws the sphere and every country, then turns on every frame', async () => {
  const fetchMock = vi.spyOn(window, 'fetch').mockResolvedValue(new Response(WORLD));
  await startGlobe(window);
  expect(fetchMock).toHaveBeenCalledWith('globe-topo.json');

  const globe = document.getElementById('globe')!;
  expect([globe.getAttribute('width'), globe.getAttribute('height')]).toEqual(['400', '400']);
  const circle = globe.querySelector('circle')!;
  expect(['cx', 'cy', 'r', 'fill', 'stroke'].map((a) => circle.getAttribute(a))).toEqual(['200', '200', '180', 'rgba(255,255,255,0.02)', 'rgba(200,200,200,0.2)']);
  const paths = [...globe.querySelectorAll('g path')];
  expect(paths).toHaveLength(177);
  expect(paths[0]!.getAttribute('fill')).toBe('rgba(200,200,200,0.3)');
  expect(paths[0]!.getAttribute('stroke')).toBe('rgba(100,100,100,0.6)');

  // the same picture as a projection of our own at the angles after two frames
  const expected = (angle: number) => {
    const projection = d3.geoOrthographic().translate([200, 200]).scale(180).clipAngle(180).rotate([angle, angle, 0]);
    const world = JSON.parse(WORLD) as Topology<{ countries: GeometryCollection }>;
    return d3.geoPath(projection)(topojson.feature(world, world.objects.countries).features[0]!);
  };
  expect(countryPaths()[0]).toBe(expected(0));
  expect(frames).toHaveLength(1);
  runFrame();
  runFrame();
  expect(frames).toHaveLength(1); // always one frame asked for next
  expect(countryPaths()[0]).toBe(expected(0.1));
  expect(error).not.toHaveBeenCalled();
});

test('missing libraries skip the globe', async () => {
  delete window.topojson;
  const fetchMock = vi.spyOn(window, 'fetch');
  await startGlobe(window);
  expect(error).toHaveBeenCalledTimes(1);
  expect(fetchMock).not.toHaveBeenCalled();
  expect(document.getElementById('globe')!.childElementCount).toBe(0);
});

test.each([
  ['the fetch fails', () => Promise.reject(new TypeError('network down'))],
  ['the outlines are not JSON', () => Promise.resolve(new Response('<!doctype html>'))],
  ['the outlines have no countries', () => Promise.resolve(new Response('{"type":"Topology","objects":{}}'))],
])('when %s the sphere stays, without countries or motion', async (_what, reply) => {
  vi.spyOn(window, 'fetch').mockImplementation(reply);
  await startGlobe(window);
  expect(error).toHaveBeenCalledWith('Failed to load TopoJSON:', expect.anything());
  const globe = document.getElementById('globe')!;
  expect(globe.querySelectorAll('circle')).toHaveLength(1);
  expect(countryPaths()).toEqual([]);
  expect(frames).toHaveLength(0);
});
