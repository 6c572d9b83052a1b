// Build steps of the splash page: its two inline scripts are compiled from this folder into
// classic scripts inside the page, and the two libraries and the world outlines it loads are
// taken from their npm packages into the build output.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { buildSync } from 'esbuild';
import type { Plugin } from 'vite';

const INLINE_SCRIPT = /<script data-inline-from="([^"]+)"><\/script>/g;

// Files copied from node_modules into the output, by output name.
const COPIED_FILES: Record<string, string> = {
  'libs/d3.min.js': 'd3/dist/d3.min.js',
  'libs/topojson-client.min.js': 'topojson-client/dist/topojson-client.min.js',
  'globe-topo.json': 'world-atlas/countries-110m.json',
};

// Bundles one entry module into a self-running classic script.
export function compileInlineScript(entry: string): string {
  const result = buildSync({
    entryPoints: [entry],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    legalComments: 'none',
    logLevel: 'silent',
  });
  // "</script" inside the code would end the element early
  return result.outputFiles[0].text.replaceAll('</script', '<\\/script').trimEnd();
}

export function inlineScripts(html: string, root: string): string {
  return html.replace(INLINE_SCRIPT, (_match, source: string) => {
    return `<script>\n${compileInlineScript(resolve(root, source))}\n    </script>`;
  });
}

export function splashPage(root: string): Plugin {
  return {
    name: 'brinewell-splash-page',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => inlineScripts(html, root),
    },
    generateBundle() {
      for (const [fileName, source] of Object.entries(COPIED_FILES)) {
        this.emitFile({
          type: 'asset',
          fileName,
          source: readFileSync(resolve(root, 'node_modules', source)),
        });
      }
    },
  };
}
