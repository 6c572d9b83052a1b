// The page's import check on small trees of its own: each case plants one kind of import and
// expects the faults it names (none for the imports the layers allow).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { checkImports } from '../../scripts/checks/imports.mjs';

function treeOf(files) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'brinewell-imports-'));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), text);
  }
  return root;
}

const base = {
  'main.tsx': "import { AppRoot } from './shell/AppRoot';\n",
  'shell/AppRoot.tsx': "import { LeftSidebar } from '../tree/LeftSidebar';\nimport { useUiStore } from '../state/uiStore';\n",
  'tree/LeftSidebar.tsx': "import { useUiStore } from '../state/uiStore';\nimport { Button } from '../ui/Button';\n",
  'state/uiStore.ts': "import type { Permission } from '../db/schema/enums';\n",
  'db/schema/enums.ts': 'export const A = 1;\n',
  'ui/Button.tsx': 'export const Button = 1;\n',
  'platform/host.ts': "import { hostApi } from './hostApi';\n",
  'platform/hostApi.ts': 'export const hostApi = 1;\n',
  'sync/connector/index.ts': "import { useAuthStore } from '../../state/authStore';\nimport { Button } from '../../ui/Button';\n",
  'test/pageFixture.tsx': "import { LeftSidebar } from '../tree/LeftSidebar';\n",
};

const cases = [
  ['the layers as they should be', {}, []],
  [
    'a shared store that imports a feature folder',
    { 'state/uiStore.ts': "import type { Filters } from '../tree/types';\n" },
    ["state/uiStore.ts:1 imports '../tree/types': state/ is a lower layer and imports a feature folder (tree/); it may import only ui/, config/, platform/, db/"],
  ],
  [
    'the bridge that imports a feature folder, over several lines',
    { 'platform/host.ts': "import {\n  hostApi,\n} from '../splash/hostApi';\n" },
    ["platform/host.ts:3 imports '../splash/hostApi': platform/ is a lower layer and imports a feature folder (splash/); it may import only ui/, config/"],
  ],
  [
    'a lower layer that imports a higher one, by a dynamic import',
    { 'db/liveQuery.ts': "const m = await import('../sync/localReplica');\n" },
    ["db/liveQuery.ts:1 imports '../sync/localReplica': db/ is a lower layer and imports a higher layer (sync/); it may import only ui/, config/, platform/"],
  ],
  [
    'sync that imports a feature folder',
    { 'sync/connector/index.ts': "import { useAuthStore } from '../../auth/authStore';\n" },
    ["sync/connector/index.ts:1 imports '../../auth/authStore': sync/ is a lower layer and imports a feature folder (auth/); it may import only ui/, config/, platform/, db/, state/"],
  ],
  [
    'a feature folder that imports the root',
    { 'globe/points.ts': "import type { Filters } from '../shell/uiStore';\n" },
    ["globe/points.ts:1 imports '../shell/uiStore': shell/ is the page's root, which only the entry point imports"],
  ],
  [
    'feature folders in a cycle of three',
    {
      'views/a.ts': "import { b } from '../import/b';\n",
      'import/b.ts': "export { c } from '../starburst/c';\n",
      'starburst/c.ts': "import type { a } from '../views/a';\n",
    },
    [
      "feature folders import in a cycle: import -> starburst -> views -> import (import/b.ts:1 imports '../starburst/c'; starburst/c.ts:1 imports '../views/a'; views/a.ts:1 imports '../import/b')",
    ],
  ],
  [
    'tests that import upwards, and a store that imports test support',
    {
      'db/bulk.test.ts': "import { readReplyBytes } from '../import/replyBytes';\n",
      'state/uiStore.test.ts': "import { vi } from 'vitest';\nvi.mock('../tree/types');\n",
      'state/authStore.ts': "import { tokenWith } from '../test/tokens';\n",
    },
    ["state/authStore.ts:1 imports '../test/tokens': only tests may import test/"],
  ],
];

for (const [name, files, expected] of cases) {
  test(name, () => {
    const root = treeOf({ ...base, ...files });
    try {
      assert.deepEqual(checkImports(root), expected);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
}
