import { resolve } from 'node:path';
import { expect, test } from 'vitest';
import { inlineScripts } from './buildPlugin';
import { PAGE_SOURCE } from '../test/splashPage';

test('the page gets its two scripts inline, as classic scripts after the two libraries', () => {
  const html = inlineScripts(PAGE_SOURCE, resolve(__dirname, '../..'));
  expect(html).not.toContain('data-inline-from');
  const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
  expect(scripts.map((s) => s[1]!.trim())).toEqual(['src="libs/d3.min.js"', 'src="libs/topojson-client.min.js"', '', '']);
  const [provisioning, globe] = [scripts[2]![2]!, scripts[3]![2]!];
  expect(provisioning).toContain('"DOMContentLoaded"');
  expect(provisioning).toContain('"download_resources"');
  expect(globe).toContain('"load"');
  expect(globe).toContain('geoOrthographic');
  for (const code of [provisioning, globe]) {
    expect(code).not.toMatch(/^\s*(import|export)\s/m);
    // a classic script that parses on its own
    expect(() => new Function(code)).not.toThrow();
  }
});
